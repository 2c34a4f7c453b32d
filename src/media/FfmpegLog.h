// Keeps FFmpeg's own log quiet. FFmpeg prints to stderr by default, and its
// lines may quote addresses with credentials (an RTSP camera's stream URL),
// so every line it produces is discarded; the readers report failures
// through the system log in their own words. Safe from any thread.
#pragma once

namespace vyra {

// Installs the discarding av_log callback once per process; later calls do
// nothing.
void InstallFfmpegLogFilter();

}  // namespace vyra
