#ifndef VEXLOR_INTERFACE_UTILITY_EXPORT_H
#define VEXLOR_INTERFACE_UTILITY_EXPORT_H

// The shared library is built with its symbols hidden: only what carries VEXLOR_API, the
// client interface, is exported. In-tree users link the same objects statically, where
// the mark changes nothing.
// VEXLOR_INTERNAL marks the members of an exported class that the library keeps to
// itself (its transfer actions, its tests): declared in the public header, where they take
// the library's internal types, but left out of the shared library, so that no client
// program can call them.
#if defined(__GNUC__)
#define VEXLOR_API __attribute__((visibility("default")))
#define VEXLOR_INTERNAL __attribute__((visibility("hidden")))
#else
#define VEXLOR_API
#define VEXLOR_INTERNAL
#endif

#endif
