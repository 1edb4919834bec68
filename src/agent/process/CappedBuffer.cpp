#include "agent/process/CappedBuffer.h"

#include <algorithm>

namespace quorlai {

CappedBuffer::CappedBuffer(qsizetype limit) : m_limit(std::max<qsizetype>(limit, 0)) {}

void CappedBuffer::append(QByteArrayView chunk) {
    if (chunk.isEmpty())
        return;
    std::lock_guard lock(m_mutex);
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
    return QString::fromUtf8(data());
}

bool CappedBuffer::truncated() const {
    std::lock_guard lock(m_mutex);
    return m_truncated;
}

} // namespace quorlai
