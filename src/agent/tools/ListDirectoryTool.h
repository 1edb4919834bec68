#pragma once

#include "agent/tools/AgentTool.h"

namespace quorlai {

// list_directory: the direct entries of one project folder, folders first, with file sizes.
class ListDirectoryTool : public AgentTool {
public:
    static constexpr int maxEntries = 500;

    ListDirectoryTool(QString name, QString description);

    QString name() const override { return m_name; }
    QString description() const override { return m_description; }
    JSONValue parameters() const override;
    QCoro::Task<ToolOutput> execute(JSONValue arguments, ToolContext context) override;

    // "1023B", "1KB", "1.5MB".
    static QString formatFileSize(qint64 bytes);

private:
    QString m_name;
    QString m_description;
};

} // namespace quorlai
