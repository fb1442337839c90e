// How the user route tells what went wrong on the system bus or in
// udisks2, each with its status.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "app/eject/eject_as_user.h"

// The bus's address: the run's, DBUS_SYSTEM_BUS_ADDRESS as D-Bus's own
// library takes it, or the standard socket.
const char* bus_address(const EjectRun* run)
{
    if (run->paths.bus != nullptr) {
        return run->paths.bus;
    }
    const char* address = getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address != nullptr ? address : SYSTEM_BUS_ADDRESS;
}

int connection_failure(EjectRun* run, int error)
{
    eject_error("udisks2 is not available (the system bus %s: %s); run tarnu-eject as root instead",
                shown(run, 1, bus_address(run)), strerror(error));
    return EJECT_NO_UDISKS;
}

// A call that failed on the bus itself: a bus gone, or no answer in time,
// which a polkit prompt left open also gives.
int call_failure(EjectRun* run, int error, const char* what)
{
    if (error == ETIMEDOUT) {
        eject_error("cannot %s: udisks2 did not answer within %g s", what,
                    run->paths.bus_timeout_ms / 1000.0);
        return EJECT_NO_UDISKS;
    }
    return connection_failure(run, error);
}

// An error reply, told with udisks2's own message.
int udisks_failure(EjectRun* run, const BusReply* reply, const char* what, int status)
{
    const char* name = reply->error_name;
    if (strncmp(name, "org.freedesktop.DBus.Error.", 27) == 0) {
        eject_error("udisks2 is not running on the system bus (%s); run tarnu-eject as root instead",
                    shown(run, 1, reply->text));
        return EJECT_NO_UDISKS;
    }
    if (strstr(name, "NotAuthorized") != nullptr) {
        eject_error("udisks2 refused to %s: %s", what, shown(run, 1, reply->text));
        return EJECT_NO_UDISKS;
    }
    eject_error("cannot %s: %s", what, shown(run, 1, reply->text));
    return strstr(name, "DeviceBusy") != nullptr ? EJECT_BUSY : status;
}
