// UEFI as the EFI stub sees 32-bit firmware: the IA32 layouts of the tables and protocols it
// reads, and the statuses, memory types and GUIDs it uses. The stub's own layers have headers
// of their own: efi_context.h (the per-boot context and the firmware call), efi_console.h,
// efi_file.h, boot_record.h, option_files.h, memory.h.
//
// Everything here is IA32: pointers, handles and UINTN are 32 bits, UINT64 is 64 bits. Firmware
// functions are never called directly: their addresses are kept as plain 32-bit values
// (`efi_fn`) and every call goes through `firmware_call_thunk` by way of `efi_call`
// (efi_context.h).
//
// Freestanding: included by the stub (built -m32 -fpie) and by 32-bit host tests.
#pragma once

#include <stddef.h>
#include <stdint.h>

static_assert(sizeof(void*) == 4, "the EFI stub and its tests are 32-bit code");

// Hidden visibility in the freestanding build: the stub runs before anything rebases the part's
// GOT, so globals declared here must be reached relative to the run address, never through a
// GOT entry.
#if !__STDC_HOSTED__
#pragma GCC visibility push(hidden)
#endif

extern "C" {

// ---------------------------------------------------------------------------------------------
// Basic types and statuses.
typedef uint32_t efi_status;
typedef uint32_t efi_uintn;
typedef void* efi_handle;
typedef uint32_t efi_fn;  // address of a firmware function; called only via the thunk
typedef uint16_t efi_char16;

constexpr efi_status efi_error_bit = 0x80000000u;
constexpr efi_status EFI_SUCCESS = 0;
constexpr efi_status EFI_LOAD_ERROR = efi_error_bit | 1;
constexpr efi_status EFI_INVALID_PARAMETER = efi_error_bit | 2;
constexpr efi_status EFI_UNSUPPORTED = efi_error_bit | 3;
constexpr efi_status EFI_BAD_BUFFER_SIZE = efi_error_bit | 4;
constexpr efi_status EFI_BUFFER_TOO_SMALL = efi_error_bit | 5;
constexpr efi_status EFI_NOT_READY = efi_error_bit | 6;
constexpr efi_status EFI_DEVICE_ERROR = efi_error_bit | 7;
constexpr efi_status EFI_OUT_OF_RESOURCES = efi_error_bit | 9;
constexpr efi_status EFI_NOT_FOUND = efi_error_bit | 14;
constexpr efi_status EFI_ACCESS_DENIED = efi_error_bit | 15;
constexpr efi_status EFI_END_OF_FILE = efi_error_bit | 31;

inline bool efi_failed(efi_status s) { return (s & efi_error_bit) != 0; }

constexpr uint64_t EFI_SYSTEM_TABLE_SIGNATURE = 0x5453595320494249ull;  // "IBI SYST"

// Memory types, allocation kinds and search kinds used by the stub.
enum efi_memory_type : uint32_t {
    EfiReservedMemoryType = 0,
    EfiLoaderCode = 1,
    EfiLoaderData = 2,
    EfiBootServicesCode = 3,
    EfiBootServicesData = 4,
    EfiRuntimeServicesCode = 5,
    EfiRuntimeServicesData = 6,
    EfiConventionalMemory = 7,
    EfiUnusableMemory = 8,
    EfiACPIReclaimMemory = 9,
    EfiACPIMemoryNVS = 10,
    EfiMemoryMappedIO = 11,
    EfiMemoryMappedIOPortSpace = 12,
    EfiPalCode = 13,
};

enum efi_allocate_type : uint32_t {
    AllocateAnyPages = 0,
    AllocateMaxAddress = 1,
    AllocateAddress = 2,
};

enum efi_locate_search_type : uint32_t {
    AllHandles = 0,
    ByRegisterNotify = 1,
    ByProtocol = 2,
};

constexpr uint64_t EFI_FILE_MODE_READ = 1;
constexpr uint32_t efi_page_size = 4096;

// ---------------------------------------------------------------------------------------------
// GUIDs.
struct __attribute__((packed)) efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(efi_guid) == 16);

constexpr efi_guid EFI_LOADED_IMAGE_PROTOCOL_GUID = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
constexpr efi_guid EFI_FILE_INFO_ID = {
    0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// ---------------------------------------------------------------------------------------------
// Firmware tables (IA32 layouts).
struct __attribute__((packed)) efi_table_header {
    uint64_t Signature;
    uint32_t Revision;
    uint32_t HeaderSize;
    uint32_t CRC32;
    uint32_t Reserved;
};
static_assert(sizeof(efi_table_header) == 0x18);

struct efi_simple_text_output_protocol;
struct efi_boot_services;

struct __attribute__((packed)) efi_system_table {
    efi_table_header Hdr;                     // 0x00
    uint32_t FirmwareVendor;                  // 0x18
    uint32_t FirmwareRevision;                // 0x1c
    efi_handle ConsoleInHandle;               // 0x20
    uint32_t ConIn;                           // 0x24
    efi_handle ConsoleOutHandle;              // 0x28
    efi_simple_text_output_protocol* ConOut;  // 0x2c
    efi_handle StandardErrorHandle;           // 0x30
    uint32_t StdErr;                          // 0x34
    uint32_t RuntimeServices;                 // 0x38
    efi_boot_services* BootServices;          // 0x3c
    uint32_t NumberOfTableEntries;            // 0x40
    uint32_t ConfigurationTable;              // 0x44
};
static_assert(sizeof(efi_system_table) == 0x48);
static_assert(offsetof(efi_system_table, Hdr) == 0x00);
static_assert(offsetof(efi_system_table, ConOut) == 0x2c);
static_assert(offsetof(efi_system_table, BootServices) == 0x3c);

// Boot services up to ExitBootServices, the last one the stub uses.
struct __attribute__((packed)) efi_boot_services {
    efi_table_header Hdr;               // 0x00
    efi_fn RaiseTPL;                    // 0x18
    efi_fn RestoreTPL;                  // 0x1c
    efi_fn AllocatePages;               // 0x20
    efi_fn FreePages;                   // 0x24
    efi_fn GetMemoryMap;                // 0x28
    efi_fn AllocatePool;                // 0x2c
    efi_fn FreePool;                    // 0x30
    efi_fn CreateEvent;                 // 0x34
    efi_fn SetTimer;                    // 0x38
    efi_fn WaitForEvent;                // 0x3c
    efi_fn SignalEvent;                 // 0x40
    efi_fn CloseEvent;                  // 0x44
    efi_fn CheckEvent;                  // 0x48
    efi_fn InstallProtocolInterface;    // 0x4c
    efi_fn ReinstallProtocolInterface;  // 0x50
    efi_fn UninstallProtocolInterface;  // 0x54
    efi_fn HandleProtocol;              // 0x58
    efi_fn Reserved;                    // 0x5c
    efi_fn RegisterProtocolNotify;      // 0x60
    efi_fn LocateHandle;                // 0x64
    efi_fn LocateDevicePath;            // 0x68
    efi_fn InstallConfigurationTable;   // 0x6c
    efi_fn LoadImage;                   // 0x70
    efi_fn StartImage;                  // 0x74
    efi_fn Exit;                        // 0x78
    efi_fn UnloadImage;                 // 0x7c
    efi_fn ExitBootServices;            // 0x80
};
static_assert(sizeof(efi_boot_services) == 0x84);
static_assert(offsetof(efi_boot_services, AllocatePages) == 0x20);
static_assert(offsetof(efi_boot_services, FreePages) == 0x24);
static_assert(offsetof(efi_boot_services, GetMemoryMap) == 0x28);
static_assert(offsetof(efi_boot_services, AllocatePool) == 0x2c);
static_assert(offsetof(efi_boot_services, FreePool) == 0x30);
static_assert(offsetof(efi_boot_services, HandleProtocol) == 0x58);
static_assert(offsetof(efi_boot_services, LocateHandle) == 0x64);
static_assert(offsetof(efi_boot_services, ExitBootServices) == 0x80);

struct __attribute__((packed)) efi_simple_text_output_protocol {
    efi_fn Reset;              // 0x00
    efi_fn OutputString;       // 0x04
    efi_fn TestString;         // 0x08
    efi_fn QueryMode;          // 0x0c
    efi_fn SetMode;            // 0x10
    efi_fn SetAttribute;       // 0x14
    efi_fn ClearScreen;        // 0x18
    efi_fn SetCursorPosition;  // 0x1c
    efi_fn EnableCursor;       // 0x20
    uint32_t Mode;             // 0x24
};
static_assert(sizeof(efi_simple_text_output_protocol) == 0x28);
static_assert(offsetof(efi_simple_text_output_protocol, OutputString) == 0x04);

struct __attribute__((packed)) efi_loaded_image_protocol {
    uint32_t Revision;              // 0x00
    efi_handle ParentHandle;        // 0x04
    efi_system_table* SystemTable;  // 0x08
    efi_handle DeviceHandle;        // 0x0c
    uint32_t FilePath;              // 0x10
    uint32_t Reserved;              // 0x14
    uint32_t LoadOptionsSize;       // 0x18: bytes
    const efi_char16* LoadOptions;  // 0x1c
    uint8_t* ImageBase;             // 0x20
    uint64_t ImageSize;             // 0x24
    uint32_t ImageCodeType;         // 0x2c
    uint32_t ImageDataType;         // 0x30
    efi_fn Unload;                  // 0x34
};
static_assert(sizeof(efi_loaded_image_protocol) == 0x38);
static_assert(offsetof(efi_loaded_image_protocol, DeviceHandle) == 0x0c);
static_assert(offsetof(efi_loaded_image_protocol, LoadOptionsSize) == 0x18);
static_assert(offsetof(efi_loaded_image_protocol, LoadOptions) == 0x1c);
static_assert(offsetof(efi_loaded_image_protocol, ImageBase) == 0x20);

struct __attribute__((packed)) efi_simple_file_system_protocol {
    uint64_t Revision;  // 0x00
    efi_fn OpenVolume;  // 0x08
};
static_assert(sizeof(efi_simple_file_system_protocol) == 0x0c);
static_assert(offsetof(efi_simple_file_system_protocol, OpenVolume) == 0x08);

struct __attribute__((packed)) efi_file_protocol {
    uint64_t Revision;   // 0x00
    efi_fn Open;         // 0x08
    efi_fn Close;        // 0x0c
    efi_fn Delete;       // 0x10
    efi_fn Read;         // 0x14
    efi_fn Write;        // 0x18
    efi_fn GetPosition;  // 0x1c
    efi_fn SetPosition;  // 0x20
    efi_fn GetInfo;      // 0x24
    efi_fn SetInfo;      // 0x28
    efi_fn Flush;        // 0x2c
};
static_assert(sizeof(efi_file_protocol) == 0x30);
static_assert(offsetof(efi_file_protocol, Open) == 0x08);
static_assert(offsetof(efi_file_protocol, Close) == 0x0c);
static_assert(offsetof(efi_file_protocol, Read) == 0x14);
static_assert(offsetof(efi_file_protocol, GetInfo) == 0x24);

struct __attribute__((packed)) efi_time {
    uint16_t Year;
    uint8_t Month, Day, Hour, Minute, Second, Pad1;
    uint32_t Nanosecond;
    int16_t TimeZone;
    uint8_t Daylight, Pad2;
};
static_assert(sizeof(efi_time) == 16);

struct __attribute__((packed)) efi_file_info {
    uint64_t Size;              // 0x00: of this record, name included
    uint64_t FileSize;          // 0x08
    uint64_t PhysicalSize;      // 0x10
    efi_time CreateTime;        // 0x18
    efi_time LastAccessTime;    // 0x28
    efi_time ModificationTime;  // 0x38
    uint64_t Attribute;         // 0x48
    // efi_char16 FileName[] follows at 0x50
};
static_assert(sizeof(efi_file_info) == 0x50);
static_assert(offsetof(efi_file_info, FileSize) == 0x08);

struct __attribute__((packed)) efi_memory_descriptor {
    uint32_t Type;           // 0x00
    uint32_t Pad;            // 0x04
    uint64_t PhysicalStart;  // 0x08
    uint64_t VirtualStart;   // 0x10
    uint64_t NumberOfPages;  // 0x18
    uint64_t Attribute;      // 0x20
};
static_assert(sizeof(efi_memory_descriptor) == 40);
static_assert(offsetof(efi_memory_descriptor, PhysicalStart) == 8);
static_assert(offsetof(efi_memory_descriptor, NumberOfPages) == 24);

}  // extern "C"

#if !__STDC_HOSTED__
#pragma GCC visibility pop
#endif
