#ifndef VEXLOR_WRAPPER_DEPLOYCONFIG_H
#define VEXLOR_WRAPPER_DEPLOYCONFIG_H

#include <vexlor/interface/utility/Export.h>

namespace VexlorWrapper {

/// Settings of a whole deploy unit. The base classes keep them for the generated
/// client; nothing in the wrapper acts on them.
///
/// Threads: a value; one object is changed from one thread at a time.
class VEXLOR_API DeployConfig {
public:
    DeployConfig() noexcept;
    explicit DeployConfig(bool automaticConnect) noexcept;

    bool getAutomaticConnect() const noexcept;
    void setAutomaticConnect(bool automaticConnect) noexcept;

private:
    bool _automaticConnect;
};

}  // namespace VexlorWrapper

#endif
