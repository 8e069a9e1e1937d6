// The channel maintenance program: changes a setting in many channel files
// of one user at once, or files them into channel folders, while the main
// program is not running.

#include "shared/appLock.h"
#include "uiLib/messageSink.h"
#include "vorsatApp.h"

#include <QApplication>
#include <QMessageBox>

#include <unistd.h>

#include <climits>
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

std::string programFile(const char* argv0) {
    char path[PATH_MAX + 1] = {};
    const ssize_t n = ::readlink("/proc/self/exe", path, PATH_MAX);
    return n > 0 ? std::string(path, size_t(n)) : std::string(argv0);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BoxSink sink;
    uiLib::setMessageSink(&sink);
    vorsat::CVorsatApp vorsatApp(programFile(argv[0]), shared::AppLock::defaultLockDir());
    if (vorsatApp.initInstance()) vorsatApp.makeDialog()->exec();
    uiLib::setMessageSink(nullptr);
    return 0;
}
