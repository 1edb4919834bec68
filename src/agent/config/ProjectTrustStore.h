#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <mutex>
#include <optional>

namespace quorlai {

struct ProjectConfig;

// The projects whose own hooks and MCP servers the user allowed to run, each for one exact content
// of its .quorlai/hooks.json and .quorlai/mcp.json (the fingerprint). Kept in memory and copied to
// project-trust.json; safe to use from any thread.
class ProjectTrustStore {
public:
    // Reads the file once; a missing or malformed file gives no entries.
    explicit ProjectTrustStore(QString fileURL);
    ProjectTrustStore(const ProjectTrustStore&) = delete;
    ProjectTrustStore& operator=(const ProjectTrustStore&) = delete;

    // project-trust.json directly in the application data folder.
    static QString defaultFileURL();

    const QString& fileURL() const { return m_fileURL; }

    // True when the project defines no hooks or servers of its own, or when its current fingerprint
    // is the one trusted for `projectPath`.
    bool isTrusted(const ProjectConfig& config, const QString& projectPath) const;
    // Records (or replaces) the trusted fingerprint of `projectPath` and rewrites the file.
    void trust(const QString& projectPath, const QString& fingerprint);

    // The agent changed the project (`change` says how) while its hooks and servers start outside
    // the sandbox: what they run may now be what the agent wrote, so the trust is withdrawn (from
    // the file too) and the change kept to be named when the user is asked again.
    void withdrawTrust(const QString& projectPath, const QString& change);
    // The changes that withdrew the trust of `projectPath` since it was last given, in this run
    // of the app, in order and without repeats.
    QStringList changesSinceTrust(const QString& projectPath) const;

    // The entries of the file; empty when it is missing, unreadable or not an object of texts.
    std::map<QString, QString> load() const;
    // Writes the whole map atomically, creating the folder; failures are ignored (trust stays in
    // memory for this run).
    void save(const std::map<QString, QString>& entries) const;

    // SHA-256 over both files' bytes (absent and empty kept apart), as 64 lowercase hex characters.
    // With the sandbox off, the digests of the project files that the project's hooks and servers
    // name follow (NamedProjectFiles, empty ones left out): a change to one asks for trust again.
    static QString fingerprint(const std::optional<QByteArray>& hooksJSON,
                               const std::optional<QByteArray>& mcpJSON,
                               const QStringList& namedFilesDigests = {});

private:
    QString m_fileURL;
    mutable std::mutex m_lock;
    std::map<QString, QString> m_entries; // project folder path to fingerprint
    std::map<QString, QStringList> m_changes;
};

} // namespace quorlai
