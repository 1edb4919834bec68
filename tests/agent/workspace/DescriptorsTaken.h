#pragma once

#include <QDir>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace quorlai::test {

// While this lives the process can open only `left` more descriptors: the soft limit comes down to just
// above those open, and every free number below it is taken. How an open or a listing fails when a
// command has used up what the app may hold.
class DescriptorsTaken {
public:
    explicit DescriptorsTaken(int left) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &m_usual), 0);
        int highest = 2;
        const QDir open(QStringLiteral("/proc/self/fd"));
        for (const QString& entry : open.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            highest = std::max(highest, entry.toInt());
        rlimit lowered = m_usual;
        lowered.rlim_cur = std::min<rlim_t>(m_usual.rlim_cur, rlim_t(highest) + 64);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        const int first = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        EXPECT_GE(first, 0);
        m_taken.push_back(first);
        for (int taken; (taken = ::fcntl(first, F_DUPFD_CLOEXEC, 0)) >= 0;)
            m_taken.push_back(taken);
        EXPECT_EQ(errno, EMFILE);
        for (int i = 0; i < left && !m_taken.empty(); ++i) {
            ::close(m_taken.back());
            m_taken.pop_back();
        }
    }
    ~DescriptorsTaken() {
        for (const int taken : m_taken)
            ::close(taken);
        ::setrlimit(RLIMIT_NOFILE, &m_usual);
    }
    DescriptorsTaken(const DescriptorsTaken&) = delete;
    DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

private:
    rlimit m_usual{};
    std::vector<int> m_taken;
};

} // namespace quorlai::test
