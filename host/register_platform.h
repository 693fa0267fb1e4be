#pragma once

namespace zeltavo {

class PlatformRegistry;

// Registers this platform's services. ZELTAVO_DATA_DIR keeps every file of a development run
// under one folder; ZELTAVO_MEMORY_KEYCHAIN=1 keeps secrets in memory for that run only.
void registerPlatformServices(PlatformRegistry& registry);

} // namespace zeltavo
