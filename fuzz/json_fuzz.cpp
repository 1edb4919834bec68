// JSON text from services, MCP servers and hooks: reading never crashes, and what is read writes
// back to text that reads the same.
#include "FuzzCheck.h"
#include "api/Decoding.h"
#include "api/JSONValue.h"

using namespace quorlai;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytes(data, size);
    if (const auto value = JSONValue::decode(input)) {
        const QString written = value->jsonString();
        if (written != QLatin1String("{}")) {
            const auto again = JSONValue::decode(written.toUtf8());
            FUZZ_CHECK(again.has_value());
            FUZZ_CHECK(*again == *value);
        }
    }
    try {
        (void)JSONValue::parse(QString::fromUtf8(input)).jsonString();
    } catch (const DecodingError&) {
    }
    return 0;
}
