#ifndef VEXLOR_WRAPPER_DEPLOYCONFIG_H
#define VEXLOR_WRAPPER_DEPLOYCONFIG_H

namespace VexlorWrapper {

// Settings of a whole deploy unit. The base classes keep them for the generated
// client; nothing in the wrapper acts on them.
class DeployConfig {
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
