#pragma once
#include <cstddef>
#include <cstdint>

// Queues bytes that get_random_bytes hands out before it draws from the system's source.
void queue_random_bytes(const uint8_t* bytes, size_t count);
