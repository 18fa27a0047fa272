// A stand-in for the companion library with every export doing nothing.
// FAKEMESH_PARTIAL leaves out GetComHandle and identifies itself as "partial"
// (so a caller that asks it anyway shows); FAKEMESH_NULLID answers null.
#include "portmesh/portmesh.h"

extern "C" {

const char* IdentifyComDll(void) {
#ifdef FAKEMESH_NULLID
    return nullptr;
#else
    return "partial";
#endif
}
void SendByte(uint8_t, uint8_t) {}
uint8_t AddCom(const char*) {
    return 0;
}
void DeleteCom(uint8_t) {}
void Connect(uint8_t, uint8_t, PortMeshCallback, uint32_t) {}
void Disconnect(uint8_t) {}
const char* GetComName(uint32_t) {
    return nullptr;
}
#ifndef FAKEMESH_PARTIAL
uint8_t GetComHandle(const char*) {
    return 255;
}
#endif
}
