// The names and folders of a camera's events: the events folder, the time
// names of events and images, the folder scan that recovery, trimming and
// the viewers' list share, and the check that keeps a viewer's event name a
// bare file name of that folder. Pure apart from the folder creation and
// the scan; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"

namespace vyra {

// "MotionEventsFolder" + "/" + the camera hash, created with its parents
// when missing (errors ignored).
std::string EventsFolderPath(int cameraIndex);

// The local time of now as "%Y-%m-%d_%H.%M.%S" and ".%03u" milliseconds,
// for example 2018-03-04_05.06.07.089.
std::string MakeEventName(const Clock& clock);

// The event name without its milliseconds (everything before the last
// "."), the name the cloud knows an event by.
std::string CloudEventName(const std::string& name);

// Whether name is an event file name: seven unsigned numbers
// "D-D-D_D.D.D.D." and a non-empty extension with no white space, each
// number of at most 10 digits. The extension is stored when given.
bool ParseEventFileName(std::string_view name, std::string_view* extension);

// The names (no folder) of the folder's regular files that do not begin
// with "." and are event file names whose extension matches the wanted one
// in its first four characters (so "webm" also takes longer extensions
// beginning with it); in directory order; empty when the folder cannot be
// read. Symbolic links are not followed and never count.
std::vector<std::string> ListEventFiles(const std::string& folder, const std::string& extension);

// A name a viewer may give: an event file name with the extension exactly
// "webm", no "/" or NUL, not beginning with ".".
bool IsViewerEventName(std::string_view name);

}  // namespace vyra
