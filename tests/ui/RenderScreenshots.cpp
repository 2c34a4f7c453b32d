// vyra-ui-screenshots FOLDER: renders the preferences window (one picture
// per tab, stopped and running), the menu-bar notice, the status menu and
// the About panel to PNG files in FOLDER, over a fake model with three
// cameras, for a person to look at. Run it with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <cstdio>
#include <memory>
#include <vector>

#include "FakePreferencesModel.h"
#include "TestPrompter.h"
#include "ui/AboutPanel.h"
#include "ui/AppDelegate.h"
#include "ui/PreferencesPanel.h"
#include "ui/QtAlertPrompter.h"
#include "ui/StatusMenu.h"
#include "ui/VyraSourceView2.h"

namespace {

int g_written = 0;

void Save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.adjustSize();
    const QString path = folder.filePath(name + ".png");
    if (widget.grab().save(path)) {
        ++g_written;
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "vyra-ui-screenshots: cannot write %s\n", qPrintable(path));
    }
}

// Renders each alert as the application would show it, then answers
// "Remind Me Next Time" so nothing is stored.
class ScreenshotPrompter final : public vyra::AlertPrompter {
public:
    explicit ScreenshotPrompter(const QDir& folder) : m_folder(folder) {}
    int RunModal(const vyra::Alert& alert) override {
        std::vector<QPushButton*> buttons;
        const auto box = vyra::QtAlertPrompter::MakeBox(alert, nullptr, buttons);
        box->show();
        Save(*box, m_folder, "notice");
        return 1;
    }
    std::optional<QString> ChooseFolder(const QString&, const QString&) override {
        return std::nullopt;
    }

private:
    QDir m_folder;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fputs("usage: vyra-ui-screenshots FOLDER\n", stderr);
        return 2;
    }
    QDir folder(argv[1]);
    if (!QDir().mkpath(folder.path()))
        return 1;

    vyra::test::FakePreferencesModel model(3);
    model.cameras[1].description = "Garage door (network camera)";
    model.cameras[2].description = "Back yard";
    ScreenshotPrompter prompter(folder);
    vyra::test::RecordingOpener opener;
    auto* view = new vyra::VyraSourceView2(model, prompter, opener);
    vyra::PreferencesPanel panel(view);
    vyra::AppDelegate delegate(model, panel);
    delegate.applicationDidFinishLaunching();

    const char* const tabs[] = {"camera", "detection", "schedule", "cloud", "advanced"};
    for (int position = 0; position < 5; ++position) {
        view->toolbarItems()[static_cast<size_t>(position)]->trigger();
        Save(panel, folder, QString("window-%1").arg(tabs[position]));
    }
    view->toolbarItems()[0]->trigger();
    view->onGo();
    Save(panel, folder, "window-running");
    view->onGo();

    panel.close();
    view->statusMenu()->popup(QPoint(0, 0));
    Save(*view->statusMenu(), folder, "menu");
    view->statusMenu()->hide();
    view->aboutPanel()->show();
    Save(*view->aboutPanel(), folder, "about");
    std::printf("vyra-ui-screenshots: wrote %d pictures to %s\n", g_written,
                qPrintable(folder.absolutePath()));
    return g_written == 9 ? 0 : 1;
}
