// The window's messages handled on its own thread while a long read or a
// save runs there, so the window keeps answering.
#ifndef ZORVA_UI_MESSAGE_PUMP_H_
#define ZORVA_UI_MESSAGE_PUMP_H_

// Handles every message waiting in the thread's queue; a quit message is
// left for the loop that owns it.
void PumpMessages();

// The same between the reads of a long run: a quarter of a second after
// StartPumpingNowAndThen, then at most every 50 ms (`*last` holds the tick
// count of the last time). A run that ends sooner handles nothing, so no
// command starts inside it.
void StartPumpingNowAndThen(unsigned long* last);
void PumpMessagesNowAndThen(unsigned long* last);

// Before each read of a scan made for an Open or for the details: the
// window tests stand in for a cold disk, where the scan's reads are the
// slow part, by naming a pause in ZORVA_UI_READ_PAUSE_MS (none without it).
void PauseBeforeRead();

#endif  // ZORVA_UI_MESSAGE_PUMP_H_
