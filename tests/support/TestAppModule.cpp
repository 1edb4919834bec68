// A stand-in for the app's module, built in variants for the tests of the program's loader: another
// version, or one that needs a symbol nothing defines.
#include "start/AppModule.h"

#ifdef QUORLAI_TEST_MISSING_SYMBOL
// Defined nowhere: a module that calls it must not load.
extern "C" bool quorlai_test_missing_symbol();
#endif

namespace {

class Module final : public quorlai::AppModule {
public:
    Module() : AppModule(QUORLAI_TEST_MODULE_VERSION) {}
    QObject* buildApp(quorlai::AppStart&) override { return nullptr; }
    bool handOverLinks(quorlai::InstanceLock&, const QStringList& links) override {
#ifdef QUORLAI_TEST_MISSING_SYMBOL
        if (!quorlai_test_missing_symbol())
            return false;
#endif
        return links == QStringList{QStringLiteral("quorlai://handed")};
    }
};

} // namespace

extern "C" Q_DECL_EXPORT quorlai::AppModule* quorlai_app_module() {
    static Module module;
    return &module;
}
