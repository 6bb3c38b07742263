// A fresh stand-in machine and fresh setup state for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>

#include "console.h"
#include "cpu.h"
#include "heap.h"
#include "machine_model.h"
#include "record.h"

class setup_test : public ::testing::Test {
protected:
    void SetUp() override {
        model_reset();
        serial_console_port = 0;
        std::memset(&setup_record, 0, sizeof setup_record);
        std::memset(&cpu_features, 0, sizeof cpu_features);
        setup_heap_next = setup_heap_end = setup_heap_start;
    }
    machine_model& m() { return model(); }
};
