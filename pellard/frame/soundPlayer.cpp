#include "pellard/frame/soundPlayer.h"

#include "xlog/messageLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <string>

namespace sound_player {

std::string builtInSound(int32_t resourceId, const std::string& resourcesDir) {
    const char* name = resourceId == 300 ? "error.wav" : resourceId == 301 ? "newItem.wav" : nullptr;
    if (!name || resourcesDir.empty()) return std::string();
    std::string path = resourcesDir;
    if (path.back() != '/') path += '/';
    return path + "Sounds/" + name;
}

std::string findPlayer() {
    // PipeWire and PulseAudio players first: they mix with what else plays;
    // aplay speaks to the sound card and may find it busy.
    for (const char* name : {"pw-play", "paplay", "aplay"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty()) return found.toStdString();
    }
    return std::string();
}

bool play(const std::string& path, int timeoutSeconds) {
    const QFileInfo file(QString::fromStdString(path));
    if (path.empty() || !file.isFile() || !file.isReadable()) {
        XLOG_ALWAYS() << "The sound file " << path << " cannot be read" << std::endl;
        return false;
    }
    const std::string player = findPlayer();
    if (player.empty()) {
        XLOG_ALWAYS() << "No sound player (pw-play, paplay, aplay) is on the PATH to play " << path << std::endl;
        return false;
    }
    // Owned by the application: the sound may outlast the request that
    // asked for it; the process object goes when the player ends.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(QString::fromStdString(player));
    // Absolute, so the name never starts with a dash a player would take
    // for an option.
    process->setArguments({file.absoluteFilePath()});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
    QObject::connect(process, &QProcess::errorOccurred, process, [process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) process->deleteLater();
    });
    process->start();
    if (!process->waitForStarted(2000)) {
        XLOG_ALWAYS() << "The sound player " << player << " did not start" << std::endl;
        return false;
    }
    XLOG_ALWAYS() << "Playing " << path << " with " << player << std::endl;
    if (timeoutSeconds > 0)
        QTimer::singleShot(timeoutSeconds * 1000, process, [process] {
            if (process->state() != QProcess::NotRunning) process->kill();
        });
    return true;
}

}  // namespace sound_player
