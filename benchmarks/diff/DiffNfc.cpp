// Puts UTF-8 text in NFC for diff_runner, which loads this module only when a line needs it.
#include <QString>
#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) char* quorlai_diff_nfc(const char* text, std::size_t size,
                                                                         std::size_t* outSize) {
    const QByteArray nfc =
        QString::fromUtf8(text, qsizetype(size)).normalized(QString::NormalizationForm_C).toUtf8();
    char* out = static_cast<char*>(std::malloc(std::size_t(nfc.size()) + 1));
    if (!out) {
        *outSize = 0;
        return nullptr;
    }
    std::memcpy(out, nfc.constData(), std::size_t(nfc.size()));
    *outSize = std::size_t(nfc.size());
    return out;
}
