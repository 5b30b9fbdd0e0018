// The generated interface tables of the protocols in protocols/. They are C; compiled here as
// C++ after the client headers, whose declarations give the tables their external C linkage.
#include <ext-data-control-v1-client-protocol.h>
#include <virtual-keyboard-unstable-v1-client-protocol.h>
#include <wayland-client-protocol.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>
#include <wlr-foreign-toplevel-management-unstable-v1-client-protocol.h>

extern "C" {
#include <ext-data-control-v1-protocol.c>
#include <virtual-keyboard-unstable-v1-protocol.c>
#include <wlr-data-control-unstable-v1-protocol.c>
#include <wlr-foreign-toplevel-management-unstable-v1-protocol.c>
}
