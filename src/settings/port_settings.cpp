// SPDX-License-Identifier: MIT
#include "settings/port_settings.h"

#include "settings/profile.h"

namespace tevla {

void ReadPortSettings(const Profile& profile, PortSettings& settings) {
    const std::string text = profile.Load();  // one state of the file for all five keys
    settings.OsType = ProfileInt(text, key::kTypes, key::kOs, kOsDos);
    settings.DosvPort = ProfileInt(text, key::kDosv, key::kPort, 0);
    settings.DosvIo = ProfileString(text, key::kDosv, key::kIo, kDefaultDosvIo, kAddressBufferSize);
    settings.DosPort = ProfileInt(text, key::kDos, key::kPort, kDosBuiltin);
    settings.DosIo = ProfileString(text, key::kDos, key::kIo, kDefaultDosIo, kAddressBufferSize);
}

}  // namespace tevla
