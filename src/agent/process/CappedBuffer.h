#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <mutex>

namespace quorlai {

// Collects a child's output up to a byte limit. The pipe reader appends from its own thread; the
// owner reads the result once the reads have finished.
class CappedBuffer {
public:
    // Which bytes stay once the limit is reached: the first ones, or the latest ones (where a
    // failing program writes its final error).
    enum class Keep { head, tail };

    explicit CappedBuffer(qsizetype limit, Keep keep = Keep::head);

    // Keeps as much of the chunk as still fits (with Keep::tail, drops the oldest bytes instead);
    // any byte dropped marks the buffer truncated. The cut may fall inside a UTF-8 sequence: text()
    // repairs it.
    void append(QByteArrayView chunk);

    qsizetype limit() const { return m_limit; }
    QByteArray data() const;
    // The kept bytes as UTF-8, every invalid sequence replaced by U+FFFD.
    QString text() const;
    bool truncated() const;

private:
    mutable std::mutex m_mutex;
    QByteArray m_data;
    const qsizetype m_limit;
    const Keep m_keep;
    bool m_truncated = false;
};

} // namespace quorlai
