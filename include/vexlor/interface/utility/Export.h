#ifndef VEXLOR_INTERFACE_UTILITY_EXPORT_H
#define VEXLOR_INTERFACE_UTILITY_EXPORT_H

// The shared library is built with its symbols hidden: only what carries VEXLOR_API, the
// client interface, is exported. In-tree users link the same objects statically, where
// the mark changes nothing.
#if defined(__GNUC__)
#define VEXLOR_API __attribute__((visibility("default")))
#else
#define VEXLOR_API
#endif

#endif
