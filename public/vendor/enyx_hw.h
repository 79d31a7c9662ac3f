#pragma once

// Declarations of the card vendor's hardware-access library (libenyx-hw-c) as
// far as our two drivers use it. Only public/reg/DriveRegEnyx.cpp,
// public/dma/DriveDMAEnyx.cpp and the simulated card (sim/) include this file.
// Every handle is opaque; every failing call sets errno.

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct enyx_hw_filter enyx_hw_filter;
typedef struct enyx_hw_accelerator_descriptor enyx_hw_accelerator_descriptor;
typedef struct enyx_hw_accelerator enyx_hw_accelerator;
typedef struct enyx_hw_mmio_descriptor enyx_hw_mmio_descriptor;
typedef struct enyx_hw_mmio enyx_hw_mmio;
typedef struct enyx_hw_core_tree enyx_hw_core_tree;
typedef struct enyx_hw_core enyx_hw_core;
typedef struct enyx_hw_a2c_stream_descriptor enyx_hw_a2c_stream_descriptor;
typedef struct enyx_hw_c2a_stream_descriptor enyx_hw_c2a_stream_descriptor;
typedef struct enyx_hw_a2c_stream enyx_hw_a2c_stream;
typedef struct enyx_hw_c2a_stream enyx_hw_c2a_stream;

// One register of a core: byte offset inside the core's space and the bit
// field within the word at that offset.
typedef struct enyx_hw_register_description {
    uint64_t byte_offset;
    uint8_t bit_offset;
    uint8_t bit_width;
} enyx_hw_register_description;

// Receive handler of the one-shot poll: message address, length in bytes and
// the context passed to the poll. The bytes are valid only during the call.
typedef void (*enyx_hw_a2c_stream_handler)(const uint8_t* data, uint32_t size, void* opaque);

// ---- filters (select accelerators and register spaces by index, streams by name)
enyx_hw_filter* enyx_hw_filter_create(void);
int enyx_hw_filter_set_index(enyx_hw_filter* filter, uint32_t index);
int enyx_hw_filter_set_name(enyx_hw_filter* filter, const char* name);
void enyx_hw_filter_destroy(enyx_hw_filter* filter);

// ---- accelerators
// Returns the number of matching accelerators (-1 on error); the first
// min(count, capacity) descriptors are stored in descriptors[].
ssize_t enyx_hw_enumerate_accelerators(const enyx_hw_filter* filter,
                                       enyx_hw_accelerator_descriptor** descriptors, size_t capacity);
void enyx_hw_free_accelerator_descriptors(enyx_hw_accelerator_descriptor** descriptors, size_t count);
// The accelerator stays valid after its descriptor is released.
enyx_hw_accelerator* enyx_hw_accelerator_get(const enyx_hw_accelerator_descriptor* descriptor);

// ---- register spaces and core trees
ssize_t enyx_hw_accelerator_enumerate_mmios(enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                                            enyx_hw_mmio_descriptor** descriptors, size_t capacity);
void enyx_hw_free_mmio_descriptors(enyx_hw_mmio_descriptor** descriptors, size_t count);
enyx_hw_mmio* enyx_hw_mmio_create(const enyx_hw_mmio_descriptor* descriptor);
void enyx_hw_mmio_destroy(enyx_hw_mmio* mmio);
enyx_hw_core_tree* enyx_hw_enumerate_cores(enyx_hw_mmio* mmio);
void enyx_hw_destroy_tree(enyx_hw_core_tree* tree);
enyx_hw_core* enyx_hw_core_tree_get_root(const enyx_hw_core_tree* tree);
int enyx_hw_core_reset(enyx_hw_core* core);
// Returns the number of cores of the subtree with that hardware id (-1 on
// error); the first min(count, capacity) of them are stored in cores[].
ssize_t enyx_hw_core_enumerate(const enyx_hw_core* root, uint16_t hardware_id, enyx_hw_core** cores,
                               size_t capacity);

// ---- register access, each under the core's lock
int enyx_hw_core_lock(enyx_hw_core* core);
int enyx_hw_core_unlock(enyx_hw_core* core);
int enyx_hw_write(enyx_hw_core* core, const enyx_hw_register_description* reg, uint64_t value);
int enyx_hw_read(enyx_hw_core* core, const enyx_hw_register_description* reg, uint64_t* value);

// ---- DMA streams: a2c (card to host) and c2a (host to card)
ssize_t enyx_hw_accelerator_enumerate_a2c_streams(enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                                                  enyx_hw_a2c_stream_descriptor** descriptors, size_t capacity);
void enyx_hw_free_a2c_stream_descriptors(enyx_hw_a2c_stream_descriptor** descriptors, size_t count);
// The second argument is reserved for stream options; we pass null.
enyx_hw_a2c_stream* enyx_hw_a2c_stream_create(const enyx_hw_a2c_stream_descriptor* descriptor, const void* options);
void enyx_hw_a2c_stream_destroy(enyx_hw_a2c_stream* stream);
int enyx_hw_a2c_stream_get_mtu(const enyx_hw_a2c_stream* stream, uint32_t* mtu);
// Calls handler once per pending message on the calling thread and returns
// the number of messages delivered (0 at once when none is pending), -1 on error.
int enyx_hw_a2c_stream_poll_once(enyx_hw_a2c_stream* stream, enyx_hw_a2c_stream_handler handler, void* opaque);

ssize_t enyx_hw_accelerator_enumerate_c2a_streams(enyx_hw_accelerator* accelerator, const enyx_hw_filter* filter,
                                                  enyx_hw_c2a_stream_descriptor** descriptors, size_t capacity);
void enyx_hw_free_c2a_stream_descriptors(enyx_hw_c2a_stream_descriptor** descriptors, size_t count);
enyx_hw_c2a_stream* enyx_hw_c2a_stream_create(const enyx_hw_c2a_stream_descriptor* descriptor, const void* options);
void enyx_hw_c2a_stream_destroy(enyx_hw_c2a_stream* stream);
int enyx_hw_c2a_stream_get_mtu(const enyx_hw_c2a_stream* stream, uint32_t* mtu);
// Sends one message of size bytes; 0 when the card took it.
int enyx_hw_c2a_stream_send(enyx_hw_c2a_stream* stream, const void* data, uint32_t size);

#ifdef __cplusplus
}
#endif
