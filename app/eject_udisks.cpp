// Ejecting as a user other than root: udisks2 unmounts and powers off
// over the system bus, where polkit decides what the user may do.
#include "app/eject_disk.h"

int eject_through_udisks(const Disk* disk, const EjectOptions* options)
{
    static_cast<void>(options);
    eject_error("only root can unmount and power off /dev/%s, and udisks2 is not used by this build", disk->name);
    return EJECT_NO_UDISKS;
}
