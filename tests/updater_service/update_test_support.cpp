#include "update_test_support.h"

#include "platform/tcp_listener.h"
#include "platform/update_control_file.h"
#include "raw_client.h"
#include "web_update_test_site.h"

#include <QDir>
#include <QFileInfo>
#include <QSysInfo>
#include <cstring>
#include <elf.h>
#include <sys/socket.h>
#include <thread>

namespace update_test {

QByteArray ReadFile(const QString& aPath)
{
    QFile file(aPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void WriteFile(const QString& aPath, const QByteArray& aContent, QFile::Permissions aPermissions)
{
    QFile file(aPath);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + aPath.toStdString());
    file.write(aContent);
    file.close();
    file.setPermissions(aPermissions);
}

QByteArray ReadOnlyFile(const QString& aFolder, const QString& aPattern)
{
    const QStringList names = QDir(aFolder).entryList({aPattern}, QDir::Files);
    return names.size() == 1 ? ReadFile(aFolder + "/" + names.first()) : QByteArray();
}

bool WaitFor(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout)
{
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void VouchFor(const QString& aNewFile, const QString& aTarget, const QString& aVersion,
              const web_update_test::SigningKey& aKey)
{
    const QFileInfo newFile(aNewFile);
    const QByteArray control = "[Update]\nSilentRestart=1\n" +
                               web_update_test::fileSection(1, newFile.fileName(), "/files/new", aTarget,
                                                            aVersion, ReadFile(aNewFile), true);
    WriteFile(newFile.absolutePath() + "/" + platform::UpdateControlFileName,
              platform::signControlText(control, aKey.secretKey), QFile::ReadOwner | QFile::WriteOwner);
}

void Vouch(const QString& aNewFile, const QString& aOldName, const web_update_test::SigningKey& aKey)
{
    VouchFor(aNewFile, "{OVTCLIENT}" + aOldName, "8.1.3.4", aKey);
}

QByteArray ProgramCarryingVersion(const QByteArray& aFileVersion)
{
    // The header, the section names, the block, then the table: the empty section, the names, the block.
    const QByteArray names("\0.shstrtab\0.ovt_version\0", 24);
    const QByteArray block = "FileVersion=" + aFileVersion + "\n";
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? ELFDATA2LSB : ELFDATA2MSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof header;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 3;
    header.e_shstrndx = 1;
    header.e_shoff = sizeof header + names.size() + block.size();
    Elf64_Shdr sections[3]{};
    sections[1].sh_name = 1;
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = sizeof header;
    sections[1].sh_size = names.size();
    sections[2].sh_name = names.indexOf(".ovt_version");
    sections[2].sh_type = SHT_PROGBITS;
    sections[2].sh_offset = sizeof header + names.size();
    sections[2].sh_size = block.size();
    return QByteArray(reinterpret_cast<const char*>(&header), sizeof header) + names + block +
           QByteArray(reinterpret_cast<const char*>(sections), sizeof sections);
}

PatchwellProcess::PatchwellProcess(const QString& aRoot, const QByteArray& aPublicKey,
                                   const QByteArray& aSettings)
    : fRoot(aRoot), fPort(TcpListener(AF_INET, 0).port())
{
    for (const char* folder : {"xdg/Veltrane", "etc", "opt", "data/Orvanta/Tracing", "product", "downloads"})
        QDir(fRoot).mkpath(folder);
    WriteFile(fRoot + "/xdg/Veltrane/Mirevault.conf", "[General]\nUpdatePort=" + QByteArray::number(fPort) +
                                                          "\nUpdatePublicKey=" + aPublicKey.toHex() + "\n" +
                                                          aSettings);
    fEnvironment = QProcessEnvironment::systemEnvironment();
    fEnvironment.insert("QT_QPA_PLATFORM", "offscreen");
    fEnvironment.insert("XDG_CONFIG_DIRS", fRoot + "/xdg");
    fEnvironment.insert("ORVANTA_COMMON_DATA_DIR", fRoot + "/data");
    fEnvironment.insert("ORVANTA_SYSTEM_DIR", fRoot + "/etc");
    fEnvironment.insert("ORVANTA_PROGRAM_FILES_DIR", fRoot + "/opt");
}

PatchwellProcess::~PatchwellProcess()
{
    if (fProcess.state() != QProcess::NotRunning) {
        fProcess.kill();
        fProcess.waitForFinished();
    }
}

QString PatchwellProcess::TraceFolder() const
{
    return fRoot + "/data/Orvanta/Tracing";
}

bool PatchwellProcess::Start()
{
    fProcess.setProcessEnvironment(fEnvironment);
    fProcess.start(PATCHWELL_PATH, {});
    return fProcess.waitForStarted() && WaitFor([this] {
               return fProcess.state() == QProcess::Running && RawClient(fPort).isConnected();
           });
}

bool PatchwellProcess::Stop(std::chrono::milliseconds aWait)
{
    fProcess.terminate();
    return fProcess.waitForFinished(int(aWait.count())) && fProcess.exitStatus() == QProcess::NormalExit &&
           fProcess.exitCode() == 0;
}

} // namespace update_test
