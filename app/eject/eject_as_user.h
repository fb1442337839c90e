// What the user route (eject_as_user.cpp) shares with its failure lines
// (eject_bus_failures.cpp).
#ifndef TARNU_APP_EJECT_EJECT_AS_USER_H
#define TARNU_APP_EJECT_EJECT_AS_USER_H

#include "app/eject/eject_run.h"
#include "platform/linux/bus/dbus_client.h"

// The bus's address: the run's, DBUS_SYSTEM_BUS_ADDRESS as D-Bus's own
// library takes it, or the standard socket.
const char* bus_address(const EjectRun* run);

// Each writes its line and returns the status to stop with: the bus that
// could not be reached; a call that failed on the bus itself (a bus gone,
// or no answer in time, which a polkit prompt left open also gives); an
// error reply, told with udisks2's own message ('status' for one of no
// kind of its own).
int connection_failure(EjectRun* run, int error);
int call_failure(EjectRun* run, int error, const char* what);
int udisks_failure(EjectRun* run, const BusReply* reply, const char* what, int status);

#endif
