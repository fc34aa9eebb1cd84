#include "net/platform.h"
#include "core/format.h"
#include "core/log.h"
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

net_platform& current() {
    static net_platform platform;
    return platform;
}

str sockaddr_bytes(const sockaddr* sa, int family) {
    if (!sa) return str();
    if (family == AF_INET) return str(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr), 4);
    return str(reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr), 16);
}

}  // namespace

const net_platform& net_platform_current() { return current(); }

void net_platform_set(const net_platform& platform) { current() = platform; }

bool net_os_list_interfaces(std::vector<interface_address>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || !a->ifa_netmask) continue;
        int family = a->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        interface_address entry;
        entry.address = sockaddr_bytes(a->ifa_addr, family);
        entry.netmask = sockaddr_bytes(a->ifa_netmask, family);
        out.push_back(entry);
    }
    freeifaddrs(list);
    return true;
}

bool net_os_read_hardware_address(const str& interface_name, str& mac) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        LOG_AT(log_general, 1, 0, format_text("Unable to open device %s:", {format_arg_str(interface_name)}));
        return false;
    }
    bool ok = false;
    ifreq req;
    memset(&req, 0, sizeof req);
    if (interface_name.length() < int(sizeof req.ifr_name)) {
        memcpy(req.ifr_name, interface_name.data(), size_t(interface_name.length()));
        if (ioctl(s, SIOCGIFHWADDR, &req) == 0) {
            mac = str(reinterpret_cast<const char*>(req.ifr_hwaddr.sa_data), 6);
            ok = true;
        }
    }
    ::close(s);
    return ok;
}
