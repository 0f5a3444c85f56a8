//! @file
//! QUORIN_EXPORT marks what the shared library exports. The library is built
//! with every symbol hidden by default (-fvisibility=hidden,
//! -fvisibility-inlines-hidden); only the classes and functions of the exported
//! headers that carry this mark are visible to applications.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define QUORIN_EXPORT __attribute__((visibility("default")))
/// On a member of an exported class that only the library itself calls: it
/// stays out of the dynamic symbol table.
#define QUORIN_HIDDEN __attribute__((visibility("hidden")))
#else
#define QUORIN_EXPORT
#define QUORIN_HIDDEN
#endif
