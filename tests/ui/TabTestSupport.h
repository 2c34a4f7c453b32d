// What the tab tests share: capture devices for a fixed catalogue, preview
// pictures of a known colour, and a shown top-level window that holds one tab
// as the main view's tab widget would.
#pragma once

#include <QColor>
#include <QImage>
#include <QVBoxLayout>
#include <QWidget>
#include <cstring>
#include <memory>
#include <string>

#include "FakePreferencesModel.h"
#include "TestPrompter.h"
#include "capture/CaptureDevice.h"

namespace vyra::test {

inline CaptureDevice TestDevice(const std::string& id, const std::string& name,
                                CaptureDevice::MediaType type, bool widescreen = false) {
    CaptureDevice device;
    device.uniqueID = id;
    device.localizedName = name;
    device.mediaType = type;
    CaptureDeviceFormat standard;
    standard.width = 640;
    standard.height = 480;
    device.formats.push_back(standard);
    if (widescreen) {
        CaptureDeviceFormat wide;
        wide.width = 1280;
        wide.height = 720;
        device.formats.push_back(wide);
    }
    return device;
}

// An RGBA preview filled with one colour.
inline PreferencesModel::PreviewImage SolidPreview(int width, int height, QColor colour) {
    PreferencesModel::PreviewImage preview;
    preview.format = PreferencesModel::PreviewImage::Format::Rgba;
    preview.width = width;
    preview.height = height;
    preview.bytes.resize(static_cast<size_t>(width) * height * 4);
    for (size_t at = 0; at < preview.bytes.size(); at += 4) {
        preview.bytes[at] = static_cast<uint8_t>(colour.red());
        preview.bytes[at + 1] = static_cast<uint8_t>(colour.green());
        preview.bytes[at + 2] = static_cast<uint8_t>(colour.blue());
        preview.bytes[at + 3] = 255;
    }
    return preview;
}

// A shown window over a fake model that holds one tab.
struct TabWindow {
    explicit TabWindow(int cameras = 1) : model(cameras) {
        new QVBoxLayout(&window);
        window.resize(1000, 700);
        window.show();
    }
    // Builds the tab with the model first and then args, and brings it into
    // view, as the main view does.
    template <typename Tab, typename... Args>
    Tab& Show(Args&... args) {
        auto* tab = new Tab(model, args..., &window);
        window.layout()->addWidget(tab);
        tab->viewWillMoveToSuperview(true);
        return *tab;
    }

    FakePreferencesModel model;
    TestPrompter prompter;
    RecordingOpener opener;
    QWidget window;
};

}  // namespace vyra::test
