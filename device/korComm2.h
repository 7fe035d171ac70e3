/*
 * korComm2.h - the C interface of the VU+ device library libkorComm2.
 *
 * Every exchange with a VU+ interface goes through these functions. All of
 * them have C linkage, return plain values and never throw. A ResultCode is
 * 0 on success, else one of the library's codes 10001..10066 (texts in
 * ResultCodes.h). The caller owns every record and buffer it passes; the
 * library keeps nothing of them beyond the call.
 *
 * The records are fixed-size and laid out for a 64-bit process: pointer
 * fields take 8 bytes, at the offsets asserted below. The library, the
 * application and the test doubles all share this one layout.
 *
 * Threads. The library starts no threads of its own; callers may use it from
 * several at once:
 * - Different handles may be used from different threads at the same time.
 *   A download, erase or send on one handle never blocks a call on another.
 * - Calls on one handle from several threads are serialized by the library
 *   (a lock per connection): each waits until the one before it has ended,
 *   so replies never cross. A koc_CommOff from another thread waits too.
 * - Callbacks (progress, script, trace) run on the thread of the call that
 *   makes them. From there, a call on the same handle gets 10019 while a
 *   download or erase runs on it, a second download or erase on any handle
 *   gets 10008, and koc_CommOff closes the handle: a running download or
 *   erase ends at once; the exchange of a trace callback ends first.
 * - The detail of koc_GetLastErrorDetail is per thread.
 * - The trace callback is one for the process; setting or removing it while
 *   other threads run calls is safe, and once koc_SetTraceCallback has
 *   returned no thread is still inside the callback it replaced.
 * - The scan (koc_PrepareScan .. koc_ReleaseScan) keeps one list for the
 *   process: scan from one thread at a time.
 *
 * Signals. A download maps its file. While one runs, the library handles
 * SIGBUS: a file that shrinks under it (written over in place) ends that
 * download with 10003; every other SIGBUS goes to the handler set before the
 * download, or ends the process as it would have. The handler set before is
 * back when the last download ends, unless the host set another meanwhile.
 */
#ifndef KORCOMM2_H
#define KORCOMM2_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Handle of one open connection; 0 means none. */
typedef uint32_t KocHandle;
/* 0 = success, else a library error code. */
typedef int32_t KocResult;

/* ---- result codes the library itself returns (texts: ResultCodes.h) ---- */
enum {
    KOC_OK = 0,
    KOC_ERR_TIMEOUT = 10001,          /* no answer within the time-out          */
    KOC_ERR_WRITE = 10002,            /* writing to the link failed             */
    KOC_ERR_READ = 10003,             /* reading from the link failed           */
    KOC_ERR_CHECKSUM = 10004,         /* frame with a damaged CRC               */
    KOC_ERR_UNEXPECTED_BLOCK = 10005, /* reply that belongs to no request       */
    KOC_ERR_NO_MEMORY = 10006,
    KOC_ERR_GENERAL = 10007,
    KOC_ERR_RECURSIVE_DOWNLOAD = 10008, /* a download started inside a download   */
    KOC_ERR_FILE_NOT_FOUND = 10009,     /* download file missing                  */
    KOC_ERR_BAD_LENGTH = 10012,         /* message length too large or zero       */
    KOC_ERR_REJECTED = 10013,           /* command refused by the interface       */
    KOC_ERR_PORT_UNAVAILABLE = 10015,   /* serial port missing or not openable    */
    KOC_ERR_INTERNAL = 10021,
    KOC_ERR_NOT_CONNECTED = 10022,   /* unknown or closed handle               */
    KOC_ERR_CONNECTION_LOST = 10023, /* peer closed the link mid-exchange      */
    KOC_ERR_USB_UNAVAILABLE = 10024, /* no USB device with that serial number  */
    KOC_ERR_TCP_INIT = 10025,        /* server refused or unreachable          */
    KOC_ERR_SEND_RECV = 10026,
    KOC_ERR_TCP_LENGTH = 10028, /* frame length out of bounds             */
    KOC_ERR_HOST_UNRESOLVED = 10029,
    KOC_ERR_INVALID_PORT = 10030,
    KOC_ERR_BOOTLOADER_TOO_OLD = 10039,
    KOC_ERR_XML_DOWNLOAD = 10040,
    KOC_ERR_XML_TARGET = 10041, /* XML target not 1, 2 or 4               */
    KOC_ERR_XML_MALFORMED = 10043,
    KOC_ERR_SCRIPT_MALFORMED = 10052, /* script line with a bad argument        */
    KOC_ERR_SCRIPT_UNKNOWN = 10053,   /* unknown script command                 */
    KOC_ERR_INDEX = 10058,
    KOC_ERR_DEVICE_FULL = 10064, /* the interface serves no more connections  */
    KOC_ERR_DEVICE_BUSY = 10065, /* another connection's download is running */
    KOC_ERR_USB_FOREIGN = 10066  /* the USB socket is held by another user    */
};

/* ---- ConnectionRecord: how to reach one interface (40 bytes) ---- */
enum { KOC_KIND_SERIAL = 1, KOC_KIND_USB = 2, KOC_KIND_TCP = 3 };

typedef struct ConnectionRecord {
    uint32_t kind;            /* word 0: KOC_KIND_SERIAL, KOC_KIND_USB or KOC_KIND_TCP   */
    uint32_t reserved1;       /* word 1                                                 */
    uint32_t serialNumber;    /* word 2: device serial number (USB, serial)             */
    uint32_t reserved3;       /* word 3                                                 */
    uint32_t usbMode;         /* word 4: 512 for USB                                    */
    uint32_t tcpPort;         /* word 5: TCP port; 0 or > 65535 is invalid              */
    uint32_t scanPort;        /* word 6: 7501 for TCP                                   */
    uint32_t serialPortIndex; /* word 7: COMn as n - 1                                  */
    const char *server;       /* words 8-9: host name or address text, NUL-terminated  */
} ConnectionRecord;

/* ---- InterfaceInfo: what the interface reports about itself (656 bytes) ---- */
typedef struct InterfaceInfo {
    char firmwareName[256];      /* 0   */
    char exceptionText[256];     /* 256 */
    char date[20];               /* 512 */
    char serialNumber[20];       /* 532 */
    uint32_t firmwareVersion[4]; /* 552: four parts in display order */
    uint32_t bootloaderHigh;     /* 568 */
    uint32_t bootloaderLow;      /* 572 */
    uint8_t reserved576[12];     /* 576 */
    uint16_t programLocation;    /* 588: 1 RAM, 2 flash, 3 internal RAM */
    uint16_t reserved590;        /* 590 */
    uint32_t identifier;         /* 592: bit 31 set = "intern" */
    uint32_t reserved596;        /* 596 */
    uint32_t flashType;          /* 600: 0 unknown, 1 29F010, 2 29F040 */
    uint32_t flashChipId;        /* 604: chip id byte when the type is 0 */
    uint32_t ramSize;            /* 608: bytes */
    uint32_t flags;              /* 612: bit 0 = bootloader active */
    uint8_t reserved616[40];     /* 616 */
} InterfaceInfo;

/* ---- HardwareOptions: eleven 32-bit words (44 bytes) ---- */
typedef struct HardwareOptions {
    uint32_t optionBits[2];   /* words 0 and 1 */
    uint32_t reserved[8];     /* words 2..9    */
    uint8_t interfaceVariant; /* byte 40 */
    uint8_t addOnModule;      /* byte 41: "Zusatz-Modul"  */
    uint8_t adapterModule;    /* byte 42: "Adapter-Modul" */
    uint8_t reserved43;
} HardwareOptions;
enum { KOC_HARDWARE_OPTION_WORDS = 11 };

/* ---- ReplyRecord: the reply to one koc_Send (4112 bytes) ---- */
enum { KOC_REPLY_DATA_MAX = 4096 };

typedef struct ReplyRecord {
    uint8_t header[8];                /* 0: reserved                         */
    int32_t count;                    /* 8: number of data bytes             */
    uint8_t data[KOC_REPLY_DATA_MAX]; /* 12                                  */
    uint8_t trailer[2];               /* 4108, 4109: status bytes of the reply */
    uint8_t reserved4110[2];
} ReplyRecord;

/* ---- SendBlock forms accepted by koc_Send ----
 * short: [n][n data bytes], n = 1..255
 * long:  [0x00][n >> 8][n & 0xFF][n data bytes], n = 1..4096
 */
enum { KOC_SHORT_BLOCK_MAX = 255, KOC_LONG_BLOCK_MAX = 4096 };

/* ---- progress reporting of downloads and the flash erase ---- */
typedef struct ProgressInfo {
    int32_t status; /* 0: what is happening (1..19)                          */
    int32_t reserved;
    void *context;  /* 8: the context given to the download or erase call    */
    intptr_t value; /* 16: percent (1..3) or a file-name pointer (6, 17)     */
} ProgressInfo;

typedef int32_t (*ProgressCallback)(ProgressInfo *info);

enum {
    KOC_PROGRESS_DOWNLOAD = 1,     /* value: download percent             */
    KOC_PROGRESS_PROGRAMMING = 2,  /* value: programming percent          */
    KOC_PROGRESS_ERASE = 3,        /* value: erase percent                */
    KOC_PROGRESS_FILE_MISSING = 6, /* value: file name                    */
    KOC_PROGRESS_PROCESS_EVENTS = 7,
    KOC_PROGRESS_ERASE_START = 8,
    KOC_PROGRESS_FAILED = 9,
    KOC_PROGRESS_DONE = 10,
    KOC_PROGRESS_FILE_NAME = 17 /* value: file name                    */
};

enum { KOC_XML_RAM = 1, KOC_XML_FLASH = 2, KOC_XML_COCPU = 4 };

/* ---- script events of koc_RunScript (56 bytes) ---- */
enum {
    KOC_SCRIPT_EVENT_REPLY = 4,   /* reply points to the ReplyRecord of a send */
    KOC_SCRIPT_EVENT_ERROR = 5,   /* errorCode and line set; the run ends      */
    KOC_SCRIPT_EVENT_MESSAGE = 6, /* text: a message of the script            */
    KOC_SCRIPT_EVENT_VALUE = 7    /* text: a value read by the script         */
};

typedef struct ScriptEvent {
    int32_t kind;           /* 0  */
    int32_t line;           /* 4: script line, counted from 1 */
    int32_t errorCode;      /* 8: kind 5 */
    uint8_t reserved12[4];  /* 12 */
    const char *text;       /* 16: NUL-terminated message text (kinds 6, 7), else null */
    uint8_t reserved24[24]; /* 24 */
    ReplyRecord *reply;     /* 48: kind 4 */
} ScriptEvent;

typedef void (*ScriptCallback)(ScriptEvent *event, void *user);

/* ---- functions ---- */

/* Opens a connection; *handle receives it on success. reserved is 0. */
KocResult koc_CommOn(KocHandle *handle, int32_t reserved, const ConnectionRecord *record);
/* Closes a connection; an unknown handle gives KOC_ERR_NOT_CONNECTED. */
KocResult koc_CommOff(KocHandle handle);
/* Mode of user-array writes; the tool passes -26 after each connection. */
KocResult koc_SetUserArrayOverwriteMode(int32_t mode);
/* Time-out of every later wait of that connection, in ms. */
KocResult koc_SetSerialTimeout(KocHandle handle, int32_t milliseconds);
/* Fills *info; lowest byte of the result non-zero when it did. */
int32_t koc_GetInterfaceInfo(KocHandle handle, InterfaceInfo *info);
/* Reads `words` 32-bit words of hardware options (at most 11). */
KocResult koc_GetHardwareOptions(KocHandle handle, int32_t words, uint32_t *record);
/* capacity 0 and buffer null: only *length is set; else the text with its NUL. */
KocResult koc_GetLicenceInformation(KocHandle handle, uint32_t *length, uint32_t capacity, char *buffer);
/* Downloads a binary file; the ResultCode is in the low 16 bits. */
int32_t koc_DownloadBinary(KocHandle handle, ProgressCallback callback, void *context, const char *fileName);
/* Downloads an XML file to target 1, 2 or 4; the ResultCode is in the low 16 bits. */
int32_t koc_DownloadXml(KocHandle handle, ProgressCallback callback, void *context, const char *fileName,
                        int32_t target);
/* Erases the user flash, reporting status 8 and then progress. */
KocResult koc_ClearUserFlash(KocHandle handle, ProgressCallback callback, void *context);
/* Starts a scan; forgets the results of the one before. */
KocResult koc_PrepareScan(void);
/* Lists the devices on the USB bus. mode is 1. */
KocResult koc_ScanUSB(int32_t mode);
/* Asks the scan hosts for devices on the given UDP port. mode is 1. */
KocResult koc_ScanTCP(int32_t mode, int32_t port);
/* Copies scanned device `index` into *record; lowest byte non-zero when there was one. */
int32_t koc_GetScannedDevice(int32_t index, int32_t reserved, ConnectionRecord *record);
/* Ends a scan; records already handed out stay usable. */
KocResult koc_ReleaseScan(void);
/* Sends one SendBlock and fills *reply. The trailing arguments are 0, 1, 0. */
KocResult koc_Send(KocHandle handle, ReplyRecord *reply, const uint8_t *block, int32_t channel, int32_t waitForReply,
                   int32_t flags);
/* Runs a parameter script; on failure *errorLine holds the script line. */
KocResult koc_RunScript(KocHandle handle, const char *script, ScriptCallback callback, void *user, int32_t *errorLine);

/* ---- extensions of this library (not in the interface the tool was written against) ----
 * Front ends that do without them keep working; they add what a command line needs to explain a
 * failure and to record an exchange. */

/* OS-level detail of the last koc_CommOn that failed in this process, e.g.
 * "Permission denied: /dev/ttyUSB0". Copies at most capacity - 1 bytes and a NUL into buffer
 * (an empty text when there is none; a successful koc_CommOn clears it); *osError (if not null)
 * receives the errno value behind it, or 0. A null buffer with capacity 0 only sets *osError. */
KocResult koc_GetLastErrorDetail(char *buffer, uint32_t capacity, int32_t *osError);

/* One frame of the wire protocol as the library sent or received it. */
enum { KOC_TRACE_SENT = 0, KOC_TRACE_RECEIVED = 1 };
typedef struct KocTraceFrame {
    int32_t direction;      /* KOC_TRACE_SENT or KOC_TRACE_RECEIVED */
    uint32_t type;          /* frame type (korcomm/PROTOCOL.md)      */
    uint32_t request;       /* request number                        */
    uint32_t size;          /* payload bytes                         */
    const uint8_t *payload; /* valid during the call only            */
} KocTraceFrame;
typedef void (*KocTraceCallback)(const KocTraceFrame *frame, void *user);

/* Calls callback for every frame of every connection until it is set to null (the default: off).
 * The callback runs inside the library call that moves the frame, on that call's thread, and must
 * not call back into the library other than koc_CommOff (from inside it this function gives
 * KOC_ERR_GENERAL). */
KocResult koc_SetTraceCallback(KocTraceCallback callback, void *user);

/* The German text of a ResultCode as the tool shows it ("Kommando Ok" for 0, "??? [code]" for
 * one it does not know), UTF-8, at most capacity - 1 bytes and a NUL: 64 bytes always hold it. */
KocResult koc_GetResultText(int32_t code, char *buffer, uint32_t capacity);

/* The time-out of the connections opened from now on, in ms, their greeting included (until then
 * the last one given to koc_SetSerialTimeout, 2000 at first). 0 or less: KOC_ERR_GENERAL. */
KocResult koc_SetDefaultTimeout(int32_t milliseconds);

/* A flag that the host's signal handler sets to non-zero (Ctrl-C). While it is non-zero, a wait of the
 * library that a signal cuts short ends at once: the call returns KOC_ERR_CONNECTION_LOST and its
 * connection is given up (close it). Without it (null, the default) every wait resumes after a signal
 * and ends only with its time-out. The flag must outlive its use (a static object). */
KocResult koc_SetInterruptFlag(const volatile int *flag);

/* The library's version text, e.g. "2.0.0.0"; static storage. */
const char *koc_GetLibraryVersion(void);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(ConnectionRecord) == 40, "ConnectionRecord is 40 bytes");
static_assert(offsetof(ConnectionRecord, serialNumber) == 8);
static_assert(offsetof(ConnectionRecord, usbMode) == 16);
static_assert(offsetof(ConnectionRecord, tcpPort) == 20);
static_assert(offsetof(ConnectionRecord, scanPort) == 24);
static_assert(offsetof(ConnectionRecord, serialPortIndex) == 28);
static_assert(offsetof(ConnectionRecord, server) == 32);

static_assert(sizeof(InterfaceInfo) == 656, "InterfaceInfo is 656 bytes");
static_assert(offsetof(InterfaceInfo, exceptionText) == 256);
static_assert(offsetof(InterfaceInfo, date) == 512);
static_assert(offsetof(InterfaceInfo, serialNumber) == 532);
static_assert(offsetof(InterfaceInfo, firmwareVersion) == 552);
static_assert(offsetof(InterfaceInfo, bootloaderHigh) == 568);
static_assert(offsetof(InterfaceInfo, bootloaderLow) == 572);
static_assert(offsetof(InterfaceInfo, programLocation) == 588);
static_assert(offsetof(InterfaceInfo, identifier) == 592);
static_assert(offsetof(InterfaceInfo, flashType) == 600);
static_assert(offsetof(InterfaceInfo, flashChipId) == 604);
static_assert(offsetof(InterfaceInfo, ramSize) == 608);
static_assert(offsetof(InterfaceInfo, flags) == 612);

static_assert(sizeof(HardwareOptions) == 44, "HardwareOptions is eleven words");
static_assert(offsetof(HardwareOptions, interfaceVariant) == 40);
static_assert(offsetof(HardwareOptions, adapterModule) == 42);

static_assert(sizeof(ReplyRecord) == 4112, "ReplyRecord is 4112 bytes");
static_assert(offsetof(ReplyRecord, count) == 8);
static_assert(offsetof(ReplyRecord, data) == 12);
static_assert(offsetof(ReplyRecord, trailer) == 4108);

static_assert(sizeof(ProgressInfo) == 24);
static_assert(offsetof(ProgressInfo, context) == 8);
static_assert(offsetof(ProgressInfo, value) == 16);

static_assert(sizeof(KocTraceFrame) == 24);
static_assert(offsetof(KocTraceFrame, payload) == 16);

static_assert(sizeof(ScriptEvent) == 56, "ScriptEvent is 56 bytes");
static_assert(offsetof(ScriptEvent, line) == 4);
static_assert(offsetof(ScriptEvent, errorCode) == 8);
static_assert(offsetof(ScriptEvent, reply) == 48);
#endif

#endif /* KORCOMM2_H */
