/*
 * Provides what the update tests share: a signing key, a builder for tar.gz packages, small file
 * helpers and the test class itself. A test places a package and its signature on the local
 * server, offers a version, and makes a service whose options point at temporary folders, the test
 * key and a sleeping process that plays the running app. The hooks set in makeService record
 * alerts, prompts, events, locks and quit requests in the fixture's members. SetUp has to run
 * before options(), which reads the process id and the install folder. The records are not reset
 * between services, so a test that makes several clears them itself.
 */
#pragma once

#include "start/UserDefaults.h"
#include "support/DevServer.h"
#include "support/ServiceHooks.h"
#include "update/UpdateService.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <vector>

namespace quorlai::test {

// An Ed25519 key pair made for the test run.
class TestKey {
public:
    // The private key stays inside the OpenSSL object; only the raw 32 bytes of the public half
    // are copied out, the form in which the service takes its keys.
    TestKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        unsigned char raw[32];
        // Passed in as the size of the buffer and set by the call to the bytes written.
        std::size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(m_key.get(), raw, &length);
        m_public = QByteArray(reinterpret_cast<const char*>(raw), int(length));
    }
    const QByteArray& publicKey() const { return m_public; }
    // Signs the whole data in one call and returns the raw 64-byte signature, without any encoding
    // around it.
    QByteArray sign(const QByteArray& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        unsigned char signature[64];
        std::size_t length = sizeof signature;
        // Ed25519 does its own hashing, so the digest has to stay null; naming one would make the
        // call fail. For the same reason there is no update step, only the one-shot call below.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(context.get(), signature, &length, reinterpret_cast<const unsigned char*>(data.constData()),
                       std::size_t(data.size()));
        return QByteArray(reinterpret_cast<const char*>(signature), int(length));
    }

private:
    // Sole owner of the key, which also makes the class impossible to copy.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
    QByteArray m_public;
};

// One entry of a test package, written as given (no path cleaning), so bad packages can be made.
struct PackageEntry {
    QByteArray path;
    QByteArray data;
    // Decides what is written: data counts only for regular files, and link only for symlinks or
    // with hardlink set.
    mode_t type = AE_IFREG;
    int perm = 0644;
    QByteArray link; // symlink target, or hard link target with hardlink set
    bool hardlink = false;
};

// Writes the archive to a temporary folder and returns its bytes; the folder is removed on return.
// Entries keep the order given, duplicates included. The results of the archive calls are not
// looked at.
inline QByteArray makeTarGz(const std::vector<PackageEntry>& entries) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("package.tar.gz"));
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    // Writes plain ustar headers and adds pax records only for entries that need them.
    archive_write_set_format_pax_restricted(writer);
    archive_write_open_filename(writer, path.constData());
    for (const PackageEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, e.perm);
        // The hardlink flag wins over the type, so an entry with the default regular type can
        // still be a hard link.
        if (e.hardlink) {
            archive_entry_set_hardlink(entry, e.link.constData());
        } else if (e.type == AE_IFLNK) {
            archive_entry_set_symlink(entry, e.link.constData());
        }
        // The size is part of the header and must be set before it is written. Links and folders
        // get 0, since no data follows them.
        archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? e.data.size() : 0);
        archive_write_header(writer, entry);
        if (e.type == AE_IFREG && !e.data.isEmpty())
            archive_write_data(writer, e.data.constData(), std::size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive and of the gzip stream; reading the file before this
    // would give a cut package.
    archive_write_close(writer);
    archive_write_free(writer);
    QFile file(dir.filePath("package.tar.gz"));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The text is put together without escaping, so id and version must not contain quotes or
// backslashes.
inline QByteArray manifest(const QString& id, const QString& version) {
    return QStringLiteral(R"({"id": "%1", "version": "%2"})").arg(id, version).toUtf8();
}

// The stand-in for the new app: started by the swap script, it leaves a note beside the install folder.
inline QByteArray relaunchProgram(const QString& version) {
    // The path is relative to the program itself: started as apps/QuorlAI/quorlai, it writes
    // apps/relaunched. The note holds the version, which tells a test whether the old or the new
    // copy was started.
    return QStringLiteral("#!/bin/sh\necho %1 > \"$(dirname \"$0\")/../relaunched\"\n").arg(version).toUtf8();
}

// The smallest package that counts as an app: manifest, program, a library and a symlink to it.
// The order matters, because a test removes the program by its position, the second entry.
inline std::vector<PackageEntry> appEntries(const QString& id, const QString& version) {
    return {
        {"app.json", manifest(id, version)},
        {"quorlai", relaunchProgram(version), AE_IFREG, 0755},
        {"lib/", {}, AE_IFDIR, 0755},
        {"lib/libquorlai.so.2", "library", AE_IFREG, 0644},
        {"lib/libquorlai.so", {}, AE_IFLNK, 0777, "libquorlai.so.2"},
    };
}

// Replaces existing content. A failed ASSERT leaves only this helper, not the calling test,
// although the test is still marked as failed.
inline void writeFile(const QString& path, const QByteArray& data) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// A missing file reads as empty, so a comparison with expected content fails without a separate
// existence check.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QString appIdentifier() {
    return QStringLiteral("com.quorlai.desktop.test");
}

// The stand-in service offering updates, a temporary install folder with version 1.0.0 installed, and
// a process standing in for the running app, which the swap script waits for.
class UpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.isRunning());
        UserDefaults::useTemporaryFileForTesting();
        // A required update stored earlier would be picked up by the next service and change its
        // first state.
        UserDefaults::remove(UpdateService::requiredUpdateKey);
        hooks.call("POST", "/__test/update/offer", nlohmann::json::object());
        apps = root.filePath("apps");
        installFolder = apps + "/QuorlAI";
        ASSERT_TRUE(QDir().mkpath(installFolder));
        writeFile(installFolder + "/app.json", manifest(appIdentifier(), "1.0.0"));
        writeFile(installFolder + "/quorlai", relaunchProgram("1.0.0"));
        // Without the execute bit the swap script could not start this copy again.
        QFile::setPermissions(installFolder + "/quorlai", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // A real process is needed for its id. It sleeps far longer than the waits in the tests,
        // so it ends only when a test or TearDown stops it.
        runningApp.start("sleep", {"600"});
        ASSERT_TRUE(runningApp.waitForStarted());
    }

    void TearDown() override {
        runningApp.kill();
        // Waits for the end of the process, so that none is left behind and the QProcess is not
        // destroyed while running.
        runningApp.waitForFinished();
    }

    QString downloadAddress(const QString& name) const { return server.baseUrl() + "/downloads/" + name; }

    // Places a file on the service for download.
    void place(const QString& name, const QByteArray& body, int status = 200, const QString& redirect = {}) {
        // The body travels as base64 because packages are binary and JSON strings have to be valid
        // UTF-8.
        hooks.call("POST", "/__test/update/file",
                   {{"name", name.toStdString()},
                    {"base64", body.toBase64().toStdString()},
                    {"status", status},
                    {"redirect", redirect.toStdString()}});
    }
    // A package and its signature, offered as `version`.
    void offer(const QString& version, const QByteArray& package, const QByteArray& signature,
               bool required = false, const std::optional<QString>& notes = std::nullopt) {
        // The signature's name is the package's name plus .sig; for version 2.0.0 these are
        // QuorlAI-2.0.0.tar.gz and QuorlAI-2.0.0.tar.gz.sig. Offering the same version again
        // reuses both names.
        const QString name = "QuorlAI-" + version + ".tar.gz";
        place(name, package);
        place(name + ".sig", signature);
        offerAddress(version, downloadAddress(name), required, notes);
    }
    void offerAddress(const QString& version, const QString& address, bool required = false,
                      const std::optional<QString>& notes = std::nullopt) {
        nlohmann::json body{{"latestVersion", version.toStdString()},
                            {"downloadURL", address.toStdString()},
                            {"isRequired", required}};
        // Missing notes are sent as JSON null, while an empty text is sent as an empty string, so
        // a test can produce either.
        body["releaseNotes"] = notes ? nlohmann::json(notes->toStdString()) : nlohmann::json();
        hooks.call("POST", "/__test/update/offer", body);
    }

    UpdateServiceOptions options() {
        UpdateServiceOptions o;
        o.versionOverride = QStringLiteral("1.0.0");
        o.architectureOverride = QStringLiteral("x86_64");
        o.baseURL = server.baseUrl();
        // The stand-in serves plain HTTP on loopback; it takes the place of the maker's download hosts.
        const quint16 port = server.port();
        // The port is captured by value, so the function does not depend on the fixture.
        o.trustedDownloadURL = [port](const QString& text) -> std::optional<QUrl> {
            const QUrl url(text);
            // Hosts are compared as text: localhost with the same port is refused although it
            // reaches the same server, which the redirect test relies on.
            if (url.scheme() == "http" && url.host() == "127.0.0.1" && url.port() == port)
                return url;
            return std::nullopt;
        };
        o.publicKeys = QList<QByteArray>{key.publicKey()};
        o.appIdentifier = appIdentifier();
        o.installFolder = installFolder;
        o.relaunchProgram = QStringLiteral("quorlai");
        o.canWriteInstallFolder = [](const QString&) { return true; };
        o.workFolder = root.filePath("cache");
        // Read at this moment, so the process must be running; a finished one has the id 0.
        o.appPid = runningApp.processId();
        o.swapWaitPasses = 20;
        // The service borrows the manager. The fixture owns it and outlives the services that
        // tests hold as locals.
        o.network = &network;
        return o;
    }

    // The service with recording hooks: alerts, prompts, events and quit requests.
    std::unique_ptr<UpdateService> makeService(UpdateServiceOptions o) {
        // The hooks capture the fixture, so the service must not outlive it.
        auto service = std::make_unique<UpdateService>(std::move(o));
        service->setAlertPresenter([this](const QString& title, const QString& message) -> QCoro::Task<> {
            alerts << title + ": " + message;
            co_return;
        });
        service->setPromptPresenter([this](const UpdatePrompt& prompt) -> QCoro::Task<bool> {
            prompts << prompt;
            // The answer is read after the prompt is recorded; a test sets acceptPrompt before
            // presenting.
            co_return acceptPrompt;
        });
        service->setEventSink([this](UpdateService::Event event, bool required) {
            events << QStringLiteral("%1 %2").arg(event == UpdateService::Event::updateStarted
                                                      ? "update_started"
                                                      : "update_install_handoff",
                                                  required ? "required" : "optional");
        });
        service->setLockApplication([this] { ++locks; });
        service->setQuitRequester([this] {
            ++quitRequests;
            if (refuseQuit)
                return false;
            runningApp.terminate();
            runningApp.waitForFinished();
            return true;
        });
        return service;
    }

    // Waits until the service leaves the busy states.
    static bool settles(UpdateService& service, int timeoutMs = 20000) {
        // Returns at once when the service is not busy, so the work to wait for must have begun
        // before the call.
        return QTest::qWaitFor([&] { return !service.state().isBusy(); }, timeoutMs);
    }

    // Entries beside the install folder other than itself and the relaunch note: staged copies, backups.
    QStringList leftovers() const {
        // Hidden entries are included because staged copies may have names that begin with a dot.
        QStringList names = QDir(apps).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        names.removeAll("QuorlAI");
        names.removeAll("relaunched");
        return names;
    }
    QStringList workFolders() const {
        // A cache folder that does not exist also gives an empty list, so "never created" and
        // "cleaned up" look the same.
        return QDir(root.filePath("cache")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    DevServer server;
    // Built from the server, so the server has to stay declared before it.
    ServiceHooks hooks{server};
    QNetworkAccessManager network;
    TestKey key;
    QTemporaryDir root;
    QString apps;
    QString installFolder;
    QProcess runningApp;

    QStringList alerts;
    QList<UpdatePrompt> prompts;
    QStringList events;
    int locks = 0;
    int quitRequests = 0;
    bool acceptPrompt = false;
    bool refuseQuit = false;
};

} // namespace quorlai::test
