/*
 * Trims output under a mutex as each chunk arrives, so the stored bytes never exceed the limit,
 * and hands readers copies taken under that mutex.
 */
#include "agent/process/CappedBuffer.h"

#include <algorithm>

namespace quorlai {

CappedBuffer::CappedBuffer(qsizetype limit, Keep keep)
    : m_limit(std::max<qsizetype>(limit, 0)), m_keep(keep) {}

void CappedBuffer::append(QByteArrayView chunk) {
    // Without this, an empty chunk would mark a full head buffer truncated.
    if (chunk.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
    if (m_keep == Keep::tail) {
        if (chunk.size() >= m_limit) {
            // A chunk of exactly the limit loses nothing if the buffer was empty.
            if (chunk.size() > m_limit || !m_data.isEmpty())
                m_truncated = true;
            m_data = chunk.last(m_limit).toByteArray();
            return;
        }
        // With limit 10, 8 bytes held and 5 arriving, the oldest 3 go.
        const qsizetype excess = m_data.size() + chunk.size() - m_limit;
        if (excess > 0) {
            m_data.remove(0, excess);
            m_truncated = true;
        }
        m_data.append(chunk);
        return;
    }
    const qsizetype room = m_limit - m_data.size();
    if (room < 1) {
        m_truncated = true;
        return;
    }
    if (chunk.size() <= room) {
        m_data.append(chunk);
        return;
    }
    m_data.append(chunk.first(room));
    m_truncated = true;
}

QByteArray CappedBuffer::data() const {
    std::lock_guard lock(m_mutex);
    return m_data;
}

QString CappedBuffer::text() const {
    // Takes no lock here: data() does, and std::mutex is not recursive.
    return QString::fromUtf8(data());
}

bool CappedBuffer::truncated() const {
    std::lock_guard lock(m_mutex);
    return m_truncated;
}

} // namespace quorlai
