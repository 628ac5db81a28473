// Version windows of the KiCad dialects read and written here.

/** Oldest schematic and symbol library dialect read. */
export const MIN_ACCEPTED_VERSION = 20211123;
/** Oldest board and footprint dialect read. */
export const MIN_ACCEPTED_BOARD_VERSION = 20211014;
export const SCH_OUTPUT_VERSION = 20260101;
export const SYM_OUTPUT_VERSION = 20251024;
export const PCB_OUTPUT_VERSION = 20260206;
