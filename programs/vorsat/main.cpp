// The channel maintenance program: changes a setting in many channel files
// of one user at once, or files them into channel folders, while the main
// program is not running.

#include "programs/helpRequest.h"
#include "shared/appLock.h"
#include "uiLib/messageSink.h"
#include "vorsatApp.h"

#include <QApplication>
#include <QMessageBox>

#include <unistd.h>

#include <climits>
#include <iostream>
#include <string>

namespace {

// Message boxes as the desktop shows them.
class BoxSink : public uiLib::IMessageSink {
public:
    int show(const uiLib::MessageRequest& request) override {
        QMessageBox box;
        box.setWindowTitle(request.caption.empty() ? QApplication::applicationName()
                                                   : QString::fromStdString(request.caption));
        box.setText(QString::fromStdString(request.text));
        switch (request.type & uiLib::MB_ICONMASK) {
        case uiLib::MB_ICONERROR:
            box.setIcon(QMessageBox::Critical);
            break;
        case uiLib::MB_ICONWARNING:
            box.setIcon(QMessageBox::Warning);
            break;
        case uiLib::MB_ICONQUESTION:
            box.setIcon(QMessageBox::Question);
            break;
        default:
            box.setIcon(QMessageBox::Information);
            break;
        }
        if ((request.type & uiLib::MB_TYPEMASK) == uiLib::MB_OKCANCEL) {
            box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
            // The second button is the default when the box asks for it.
            box.setDefaultButton((request.type & 0x100) != 0 ? QMessageBox::Cancel : QMessageBox::Ok);
            return box.exec() == QMessageBox::Ok ? uiLib::IDOK : uiLib::IDCANCEL;
        }
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
        return uiLib::IDOK;
    }
};

constexpr const char* kUsage =
    "Usage: vorsat\n"
    "\n"
    "Opens the channel maintenance window: changes a setting in many channel files of\n"
    "the current user at once, or files channels into channel folders, while Rivno is\n"
    "not running.\n"
    "\n"
    "  --help, -h, /?  print this text, and exit\n";

std::string programFile(const char* argv0) {
    char path[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, size_t(n)) : std::string(argv0);
}

}  // namespace

int main(int argc, char** argv) {
    // Before the application object, which without a display ends the
    // program in its platform plugin.
    for (int i = 1; i < argc; ++i) {
        if (programs::isHelpRequest(argv[i])) {
            std::cout << kUsage;
            return 0;
        }
    }
    QApplication app(argc, argv);
    BoxSink sink;
    uiLib::setMessageSink(&sink);
    vorsat::CVorsatApp vorsatApp(programFile(argv[0]), shared::AppLock::defaultLockDir());
    if (vorsatApp.initInstance()) vorsatApp.makeDialog()->exec();
    uiLib::setMessageSink(nullptr);
    return 0;
}
