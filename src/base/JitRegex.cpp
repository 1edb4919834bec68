/*
 * Prepares ICU patterns for PCRE2's JIT matcher and runs them, or refuses them with a null result.
 * fromIcuPattern first walks the pattern with SharedSyntax, whose cursor m_i moves past one
 * construct at a time and which stops at the first it does not accept. The same text then goes to
 * PCRE2 unrewritten, so acceptance must mean equal reading. The compiled code and its working
 * memory stay together in State, which each match call reuses.
 */
#include "base/JitRegex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quorlai {

namespace {

// PCRE2's own default: a pattern that backtracks exponentially reaches it within milliseconds, a
// linear one on a line of half a megabyte does not.
constexpr uint32_t matchLimit = 10'000'000;

bool isHexDigit(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isAsciiAlphanumeric(QChar c) {
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Reads the pattern as ICU does and answers whether PCRE2 reads it alike; anything not known to be
// read alike answers false.
class SharedSyntax {
public:
    explicit SharedSyntax(QStringView pattern) : m_p(pattern) {}

    bool check() {
        while (m_i < m_p.size()) {
            const QChar c = m_p[m_i];
            if (c == u'\\') {
                // Quoted text is literal, so brackets in it are not looked at: in \Qa[b\Ec the \E
                // is at 5 and the cursor lands on 7, the c. Without \E the quote runs to the end.
                if (m_i + 1 < m_p.size() && m_p[m_i + 1] == u'Q') {
                    const qsizetype end = m_p.indexOf(u"\\E", m_i + 2);
                    m_i = end < 0 ? m_p.size() : end + 2;
                } else if (!escape(false)) {
                    return false;
                }
            } else if (c == u'[') {
                if (!set())
                    return false;
            } else if (c == u'(' && m_i + 1 < m_p.size() && m_p[m_i + 1] == u'?') {
                if (!group())
                    return false;
            } else {
                ++m_i;
            }
        }
        return true;
    }

    bool usesWordClasses() const { return m_wordClasses; }
    // Whether a part of the pattern turns case off with "(?i)".
    bool ignoresCase() const { return m_ignoresCase; }

private:
    // Called with the cursor on the backslash. On success the cursor is past the whole escape,
    // which keeps both check and set moving; on false it stays put and the pattern is refused.
    bool escape(bool inSet) {
        if (m_i + 1 >= m_p.size())
            return false;
        const QChar e = m_p[m_i + 1];
        if (e.unicode() < 0x80 && !isAsciiAlphanumeric(e)) {
            m_i += 2;
            return true;
        }
        static const QLatin1String both("dDsStnrfae");
        static const QLatin1String outside("AzZG");
        if (both.contains(e) || (!inSet && outside.contains(e))) {
            m_i += 2;
            return true;
        }
        // Accepted although the engines' word characters differ; the flag passes that on to the
        // caller. In a set, \b and \B fall through and are refused.
        if (e == u'w' || e == u'W' || (!inSet && (e == u'b' || e == u'B'))) {
            m_wordClasses = true;
            m_i += 2;
            return true;
        }
        if (e == u'x') {
            if (m_i + 2 < m_p.size() && m_p[m_i + 2] == u'{') {
                const qsizetype close = m_p.indexOf(u'}', m_i + 3);
                // One to six digits: \x{1F600} has its digits at 3 to 7 and the brace at 8, so the
                // cursor goes to 9.
                if (close < 0 || close == m_i + 3 || close - (m_i + 3) > 6)
                    return false;
                for (qsizetype k = m_i + 3; k < close; ++k)
                    if (!isHexDigit(m_p[k]))
                        return false;
                m_i = close + 1;
                return true;
            }
            // ICU takes exactly two digits here, PCRE2 up to two.
            if (m_i + 3 < m_p.size() && isHexDigit(m_p[m_i + 2]) && isHexDigit(m_p[m_i + 3])) {
                m_i += 4;
                return true;
            }
        }
        return false; // \p, \N, \u, \0, back references, \h, \R, \X, ...
    }

    // ICU sets nest and know intersections, differences and "[:alpha:]"; only flat sets are shared.
    bool set() {
        ++m_i;
        if (m_i < m_p.size() && m_p[m_i] == u':')
            return false;
        if (m_i < m_p.size() && m_p[m_i] == u'^')
            ++m_i;
        // [] and [^] are refused, as PCRE2 takes a ] in first place as a literal member.
        if (m_i >= m_p.size() || m_p[m_i] == u']')
            return false;
        while (m_i < m_p.size()) {
            const QChar c = m_p[m_i];
            if (c == u']') {
                ++m_i;
                return true;
            }
            if (c == u'[')
                return false;
            if (c == u'\\') {
                if (!escape(true))
                    return false;
                continue;
            }
            if ((c == u'&' || c == u'-') && m_i + 1 < m_p.size() && m_p[m_i + 1] == c)
                return false;
            // ICU's set syntax skips white space in places; a literal space is left to ICU.
            if (c.isSpace())
                return false;
            ++m_i;
        }
        return false;
    }

    // Consumes only the opener, so check goes on to scan the body. rest begins after "(?", hence
    // the 2 added to each length found in it: for (?<id>x), k stops at 3 and the cursor moves by
    // 6, onto the x.
    bool group() {
        const QStringView rest = m_p.mid(m_i + 2);
        if (rest.startsWith(u':') || rest.startsWith(u'=') || rest.startsWith(u'!') || rest.startsWith(u'>')) {
            m_i += 3;
            return true;
        }
        if (rest.startsWith(u"<=") || rest.startsWith(u"<!")) {
            m_i += 4;
            return true;
        }
        if (rest.startsWith(u'<')) {
            qsizetype k = 1;
            while (k < rest.size() && isAsciiAlphanumeric(rest[k]))
                ++k;
            if (k == 1 || k >= rest.size() || rest[k] != u'>')
                return false;
            m_i += 2 + k + 1;
            return true;
        }
        if (rest.startsWith(u'#')) {
            const qsizetype close = rest.indexOf(u')');
            if (close < 0)
                return false;
            m_i += 2 + close + 1;
            return true;
        }
        // Flags: ICU's "x" and "w" read differently or not at all.
        qsizetype k = 0;
        bool off = false;
        while (k < rest.size() && (rest[k] == u'i' || rest[k] == u'm' || rest[k] == u's' || rest[k] == u'-')) {
            off = off || rest[k] == u'-';
            // (?i) sets this for good, even if a later (?-i) ends its effect; (?-i) alone does
            // not, as the minus comes first.
            m_ignoresCase = m_ignoresCase || (rest[k] == u'i' && !off);
            ++k;
        }
        if (k == 0 || k >= rest.size() || (rest[k] != u':' && rest[k] != u')'))
            return false;
        m_i += 2 + k + 1;
        return true;
    }

    QStringView m_p;
    qsizetype m_i = 0;
    bool m_wordClasses = false;
    bool m_ignoresCase = false;
};

} // namespace

struct JitRegex::State {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    pcre2_match_context* context = nullptr;
    pcre2_jit_stack* stack = nullptr;

    // PCRE2's free functions accept null, so a State given up half filled can be destroyed too.
    ~State() {
        pcre2_jit_stack_free(stack);
        pcre2_match_context_free(context);
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
};

std::unique_ptr<JitRegex> JitRegex::fromIcuPattern(const QString& pattern, bool caseInsensitive) {
    SharedSyntax syntax(pattern);
    if (!syntax.check())
        return nullptr;
    const bool ignoresCase = caseInsensitive || syntax.ignoresCase();
    // The whole pattern is searched, not just the part where case is ignored: é(?i)a is refused
    // too.
    if (ignoresCase)
        for (const QChar c : pattern)
            if (c.unicode() >= 0x80)
                return nullptr;
    auto state = std::make_unique<State>();
    pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
    // ICU's line terminators: "." matches none of them and "$" matches before one at the end.
    pcre2_set_newline(compile, PCRE2_NEWLINE_ANY);
    const QByteArray utf8 = pattern.toUtf8();
    int error = 0;
    PCRE2_SIZE offset = 0;
    state->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(utf8.constData()), PCRE2_SIZE(utf8.size()),
                                PCRE2_UTF | PCRE2_UCP | (caseInsensitive ? PCRE2_CASELESS : 0u), &error, &offset,
                                compile);
    pcre2_compile_context_free(compile);
    // match calls the JIT entry point directly, with no fallback to the interpreter, so a pattern
    // without JIT code is of no use here.
    if (!state->code || pcre2_jit_compile(state->code, PCRE2_JIT_COMPLETE) != 0)
        return nullptr;
    state->data = pcre2_match_data_create(1, nullptr);
    state->context = pcre2_match_context_create(nullptr);
    state->stack = pcre2_jit_stack_create(32 * 1024, 8 * 1024 * 1024, nullptr);
    if (!state->data || !state->context || !state->stack)
        return nullptr;
    pcre2_set_match_limit(state->context, matchLimit);
    // With a null callback the last argument is the stack itself. The context only points to it,
    // so State must keep both.
    pcre2_jit_stack_assign(state->context, nullptr, state->stack);
    return std::unique_ptr<JitRegex>(new JitRegex(std::move(state), syntax.usesWordClasses(), ignoresCase));
}

JitRegex::JitRegex(std::unique_ptr<State> state, bool usesWordClasses, bool ignoresCase)
    : m_state(std::move(state)), m_usesWordClasses(usesWordClasses), m_ignoresCase(ignoresCase) {}

// Defaulted here, where State is complete; the header only declares State, and unique_ptr could
// not delete it there.
JitRegex::~JitRegex() = default;

JitRegex::Match JitRegex::match(const char* utf8, std::size_t size) {
    // This entry point skips pcre2_match's checks, UTF-8 validity among them, so invalid text has
    // undefined results.
    const int result = pcre2_jit_match(m_state->code, reinterpret_cast<PCRE2_SPTR>(utf8), size, 0, 0,
                                       m_state->data, m_state->context);
    // Zero counts as found: PCRE2 returns it when a match has more groups than the single offset
    // pair can hold.
    if (result >= 0)
        return Match::found;
    if (result == PCRE2_ERROR_NOMATCH)
        return Match::notFound;
    return Match::tooSlow; // the step limit, the stack limit, or what else stopped it midway
}

} // namespace quorlai
