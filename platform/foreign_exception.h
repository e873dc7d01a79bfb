// The one frame the plug-in puts around the host's own code to stop an
// exception that the module's C++ runtime cannot see. The host is built with the
// platform's own compiler, whose runtime raises every C++ throw as a structured
// exception of a code foreign to the module's runtime; a catch-all in the module
// lets it pass, and it would unwind on into the host's caller of the entry routine.
#pragma once

extern "C" {

// Calls call(context). Answers true when the call returned, false when an
// exception thrown by the platform compiler's C++ runtime left it: the host's
// frames between have then been unwound, their objects destroyed, and the thrown
// object with them. Every other exception passes on untouched: the module's own
// C++ exceptions reach the caller's catch, and faults such as an access
// violation are not stopped here.
bool CallCatchingForeignThrow(void (*call)(void* context), void* context);
}
