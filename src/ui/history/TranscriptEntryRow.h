#pragma once

#include "cloud/SyncedTranscript.h"

#include <QWidget>

class QLabel;

namespace quorlai {

class RowButton;

// One tool call of a synced transcript: its name as a disclosure header, and, expanded, its
// arguments and result as plain text. Starts collapsed.
class TranscriptToolRow : public QWidget {
    Q_OBJECT

public:
    static constexpr int maxBlockCharacters = 4000;

    explicit TranscriptToolRow(TranscriptToolCall call, QWidget* parent = nullptr);

    const TranscriptToolCall& call() const { return m_call; }
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);
    RowButton* header() const { return m_header; }
    // The texts of the body's blocks, arguments first.
    QStringList blockTexts() const;

    // The text unchanged up to 4000 user-perceived characters, else its first 4000, a line break and "…".
    static QString blockText(const QString& value);

private:
    TranscriptToolCall m_call;
    bool m_isExpanded = false;
    RowButton* m_header = nullptr;
    QWidget* m_chevron = nullptr;
    QWidget* m_body = nullptr;
};

// One entry of a synced transcript: the user's prompt as a bubble, a reply in Markdown with its tool
// calls, or a result shown on its own. Read-only; text can be selected.
class TranscriptEntryRow : public QWidget {
    Q_OBJECT

public:
    explicit TranscriptEntryRow(const TranscriptEntry& entry, QWidget* parent = nullptr);

    const TranscriptEntry& entry() const { return m_entry; }

private:
    TranscriptEntry m_entry;
};

} // namespace quorlai
