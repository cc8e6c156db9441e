// The input layer's listener on the host event drain.
#include "input/input_events.h"

#include "host/host_mouse.h"
#include "input/local_mouse_host.h"
#include "input/mouse_ports.h"

int input_host_event(const HostInputEvent* ev)
{
    if (!ev)
        return 0;
    latch_mouse_button_down(*ev);
    return psx_local_mouse_event(*ev) ? 1 : 0;
}
