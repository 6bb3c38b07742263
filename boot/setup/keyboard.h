// The setup's keyboard and clock through the BIOS (INT 16h and INT 1Ah), for the video mode menu.
#pragma once

int key_available();     // 1 when a key waits
int key_read();          // the ASCII byte of the next key, 0 for a key without one
void key_flush();        // reads every key that waits
int rtc_second();        // the real-time clock's seconds, as the BIOS gives them (BCD)
int key_read_timeout();  // a key's ASCII byte, 0 when none came in 30 changes of the seconds
