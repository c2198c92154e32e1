/*
 * Holds one switch for automatic connection, on unless the caller says otherwise; plain values
 * only, so copies are independent.
 */
#include <vexlor/wrapper/DeployConfig.h>

namespace VexlorWrapper {

DeployConfig::DeployConfig() noexcept : _automaticConnect(true) {}

DeployConfig::DeployConfig(bool automaticConnect) noexcept : _automaticConnect(automaticConnect) {}

bool DeployConfig::getAutomaticConnect() const noexcept { return _automaticConnect; }

void DeployConfig::setAutomaticConnect(bool automaticConnect) noexcept {
    _automaticConnect = automaticConnect;
}

}  // namespace VexlorWrapper
