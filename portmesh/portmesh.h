/* portmesh: a mesh of virtual serial ports inside one process.
 *
 * Any program may register virtual ports, look them up by name, link its own
 * port to a peer and send bytes. Every byte a port sends is delivered to each
 * port linked to it, by calling the callback given to Connect, on the
 * sender's thread and with no lock held, so a callback may call back into the
 * library. Ids and handles are 0..254; 255 means "none" and is ignored (as is
 * any id that names no live port). Thread-safe.
 */
#ifndef PORTMESH_H
#define PORTMESH_H

#include <stdint.h>

#if defined(__GNUC__)
#define PORTMESH_EXPORT __attribute__((visibility("default")))
#else
#define PORTMESH_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Delivery: (context given to Connect, id of the sending port, byte). */
typedef void (*PortMeshCallback)(uint32_t context, uint32_t from, uint32_t byte);

/* Identification text of the library; never null, valid for the process's life. */
PORTMESH_EXPORT const char* IdentifyComDll(void);
/* Sends b from port own to every port linked to it, in the order the links were made.
 * A link ended by an earlier callback of the same send gets nothing. */
PORTMESH_EXPORT void SendByte(uint8_t own, uint8_t b);
/* Registers a port under name (null reads as ""); returns the lowest free id, 255 when
 * all 255 ids are taken. Names need not be unique. A port coming back under the name it had
 * (a serial port closed and reopened) gets its old id again while links other ports made to
 * it remain, and those links stay; a port under another name on a freed id ends the links
 * made to its last holder first, so a new port inherits nothing. */
PORTMESH_EXPORT uint8_t AddCom(const char* name);
/* Releases a port: the links it made end and its id becomes free. The links other ports
 * made to it stay (they deliver nothing while it is released) until its id is taken by a
 * port of another name or they are ended by Disconnect. */
PORTMESH_EXPORT void DeleteCom(uint8_t id);
/* Links own to peer: from now on every byte peer sends reaches callback(context, peer, byte).
 * Linking the same pair again replaces the callback and context. Does nothing when own or
 * peer is no live port or callback is null. */
PORTMESH_EXPORT void Connect(uint8_t own, uint8_t peer, PortMeshCallback callback,
                             uint32_t context);
/* Ends every link that own made. */
PORTMESH_EXPORT void Disconnect(uint8_t own);
/* Name of the live port id (low 8 bits count), or null. Valid until that port is released. */
PORTMESH_EXPORT const char* GetComName(uint32_t id);
/* Id of the live port with the lowest id called name (exact match; null reads as ""),
 * 255 when none. */
PORTMESH_EXPORT uint8_t GetComHandle(const char* name);

#ifdef __cplusplus
}
#endif

#endif
