// vyrasource: the application. Runs the preferences window and the tray
// item over the system's model; a second launch hands over to the first.
// Exit 0 on quit or hand-over, 1 when there is no display or the running
// copy did not answer, 2 when the command line was not understood.
#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "app/Application.h"
#include "app/ProductInfo.h"
#include "app/SystemPreferencesModel.h"
#include "ui/AppDelegate.h"
#include "ui/AppImages.h"
#include "ui/DesktopUrlOpener.h"
#include "ui/PreferencesPanel.h"
#include "ui/QtAlertPrompter.h"
#include "ui/QtMainQueueBinding.h"
#include "ui/QuitSignalNotifier.h"
#include "ui/SingleInstance.h"
#include "ui/VyraSourceView2.h"

namespace {

// How long quitting waits for the network threads to finish their teardown.
constexpr std::chrono::milliseconds kQuitBound{3000};

// Answers --help and --version (and refuses what it does not know) before
// any window system is needed; returns when the program should run.
void HandleCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int index = 0; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Turns this computer's cameras and network cameras into live video sources for the "
        "VyraSource viewer apps.\nSettings are kept in ~/.config/VyraSource/defaults.json.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(arguments)) {
        std::fprintf(stderr, "vyrasource: %s\nTry 'vyrasource --help'.\n",
                     qPrintable(parser.errorText()));
        std::exit(2);
    }
    if (parser.isSet(help) || parser.isSet("help-all")) {
        // No application object exists yet to name the program.
        std::fputs(qPrintable(parser.helpText().replace("<executable_name>", "vyrasource")),
                   stdout);
        std::exit(0);
    }
    if (parser.isSet(version)) {
        std::printf("vyrasource %s\n", vyra::ProductVersion().c_str());
        std::exit(0);
    }
}

bool HasDisplay() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName("vyrasource");
    QCoreApplication::setApplicationVersion(QString::fromStdString(vyra::ProductVersion()));
    HandleCommandLine(argc, argv);
    if (!HasDisplay()) {
        std::fputs(
            "vyrasource: no display (DISPLAY is not set); to run without one: "
            "QT_QPA_PLATFORM=offscreen vyrasource, with \"AutoStart\" on to start the sources\n",
            stderr);
        return 1;
    }

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(vyra::AppImages::Pixmap(vyra::AppImages::kApplicationIcon));

    vyra::SingleInstance instance;
    switch (instance.claim()) {
        case vyra::SingleInstance::Role::First:
            break;
        case vyra::SingleInstance::Role::HandedOver:
            return 0;
        case vyra::SingleInstance::Role::Failed:
            std::fprintf(stderr, "vyrasource: another copy is running but does not answer (%s)\n",
                         qPrintable(instance.serverPath()));
            return 1;
    }

    vyra::QtMainQueueBinding mainQueue;
    // A logout or service manager ends the program the way Quit does.
    vyra::QuitSignalNotifier quitSignals;
    // Every service of the program, built once; the window sees it only
    // through the model. VYRA_CA_FILE names a PEM bundle to trust instead
    // of the system's, for services run with a certificate of their own
    // (test stand-ins), like the other service overrides by environment.
    vyra::Application::Dependencies dependencies;
    if (const char* caFile = std::getenv("VYRA_CA_FILE"); caFile != nullptr && *caFile != '\0')
        dependencies.httpOptions.caFile = caFile;
    vyra::Application application(std::move(dependencies));
    const std::unique_ptr<vyra::SystemPreferencesModel> model =
        vyra::SystemPreferencesModel::Create(application);
    vyra::DesktopUrlOpener opener;
    vyra::QtAlertPrompter prompter;
    auto* view = new vyra::VyraSourceView2(*model, prompter, opener);
    vyra::PreferencesPanel panel(view);
    prompter.SetParent(&panel);
    vyra::AppDelegate delegate(*model, panel);
    QObject::connect(&instance, &vyra::SingleInstance::reopenRequested, &delegate,
                     &vyra::AppDelegate::applicationShouldHandleReopen);
    QObject::connect(view, &vyra::VyraSourceView2::quitRequested, &app, &QApplication::quit);
    QObject::connect(&quitSignals, &vyra::QuitSignalNotifier::quitRequested, view,
                     &vyra::VyraSourceView2::menuQuit);
    QTimer::singleShot(0, &delegate, &vyra::AppDelegate::applicationDidFinishLaunching);

    const int code = QApplication::exec();

    // Whatever was recording is finished by the recorder at the next start.
    const bool ended = model->StopSourcesForQuit(kQuitBound);
    model->FlushForExit();
    if (!ended) {
        std::fputs("vyrasource: the network threads did not end in time; exiting without them\n",
                   stderr);
        std::_Exit(code);
    }
    return code;  // the Application goes down after the window
}
