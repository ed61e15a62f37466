// Registration of the socket built-ins, every slot in id order; slots whose
// body is not built yet are stubs.
#include "Networking/Network_Services.h"

#include "Code/Code_Function.h"

namespace {
const BuiltinBinding kNetworkBuiltins[] = {
    {"network_create_socket", nullptr, 1},
    {"network_create_socket_ext", nullptr, 2},
    {"network_create_server", nullptr, 3},
    {"network_create_server_raw", nullptr, 3},
    {"network_connect", nullptr, 3},
    {"network_connect_raw", nullptr, 3},
    {"network_connect_async", nullptr, 3},
    {"network_connect_raw_async", nullptr, 3},
    {"network_send_packet", nullptr, 3},
    {"network_send_raw", nullptr, 3},
    {"network_send_broadcast", nullptr, 3},
    {"network_send_udp", nullptr, 5},
    {"network_send_udp_raw", nullptr, 5},
    {"network_resolve", nullptr, 1},
    {"network_destroy", nullptr, 1},
    {"network_set_timeout", nullptr, 3},
    {"network_set_config", nullptr, 2},
};
} // namespace

void RegisterNetworkFunctions() { RegisterBuiltinTable(kNetworkBuiltins); }
