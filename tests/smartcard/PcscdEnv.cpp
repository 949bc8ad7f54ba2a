#include "PcscdEnv.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

namespace varlisk::test {

namespace {

QStringList Split(const std::string& args) {
    return QString::fromStdString(args).split('\t', Qt::SkipEmptyParts);
}

// The test environment names the folders; a benchmark started by hand falls
// back to those of the build that made it.
QString Folder(const char* variable, const char* builtIn) {
    const char* v = std::getenv(variable);
    return QString::fromLocal8Bit(v && *v ? v : builtIn);
}

} // namespace

void TPcscdEnv::Run(const std::string& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VK_BINARY_DIR", Folder("VK_BINARY_DIR", VARLISK3_BINARY_DIR));
    p.setProcessEnvironment(env);
    p.start(Folder("VK_SOURCE_DIR", VARLISK3_SOURCE_DIR) + "/scripts/pcscd-env", Split(args));
    // The lock may be held by another test run's environment for a while.
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        p.kill();
        p.waitForFinished();
        QString shown = QString::fromStdString(args);
        shown.replace('\t', ' ');
        throw std::runtime_error("scripts/pcscd-env " + shown.toStdString() + " failed: " + p.readAll().toStdString());
    }
}

TPcscdEnv::TPcscdEnv(bool noReaders) {
    // With --owner the environment ends itself if this test dies on the way.
    Run(std::string("start\t--owner\t") + std::to_string(getpid()) + (noReaders ? "\t--empty" : ""));
}

TPcscdEnv::~TPcscdEnv() {
    try {
        Run("stop");
    } catch (const std::exception&) {
    }
}

void TPcscdEnv::Insert(int reader, const std::string& card, const std::string& atr) {
    Run("insert\t" + std::to_string(reader) + "\t" + card + (atr.empty() ? "" : "\t--atr\t" + atr));
}

void TPcscdEnv::InsertWith(int reader, const std::string& card, const std::vector<std::string>& settings) {
    std::string args = "insert\t" + std::to_string(reader) + "\t" + card;
    for (const auto& s : settings)
        args += "\t--set\t" + s;
    Run(args);
}

void TPcscdEnv::Remove(int reader) {
    Run("remove\t" + std::to_string(reader));
}

void TPcscdEnv::StopPcscd() {
    Run("pcscd-stop");
}

void TPcscdEnv::StartPcscd() {
    Run("pcscd-start");
}

std::string TPcscdEnv::ReaderName(int reader) {
    return "Virtual PCD 00 0" + std::to_string(reader);
}

} // namespace varlisk::test
