//----------------------------------------------------------------------------
// vqKeyInput - what the runner asks of the keys module: the event of each key
// GLUT reports, and the table of keys held. Private to the kit.
//----------------------------------------------------------------------------
#pragma once

#include "vqKeys.h"

// Opens the module's own connection to the X server the window is on and
// listens to the window's keys there; without it the events carry what GLUT
// tells alone (no Super, no keypad, no scancode). dpy is GLUT's connection.
void vqKeysOpen(void* dpy, unsigned long window);

// The event of the key GLUT reports now: bPress for its press callbacks,
// bSpecial for its special-key callbacks, value as GLUT gives it. Key,
// character, scancode and the modifiers before the event are filled in;
// vqKeysPress() and vqKeysRelease() finish it.
vqKeyEvent vqKeysEvent(bool bPress, bool bSpecial, int value);

// The key goes down: bRepeat when it already was, the modifiers as they are after it.
void vqKeysPress(vqKeyEvent& ev);
// The key comes up: the modifiers as they are after it.
void vqKeysRelease(vqKeyEvent& ev);

// From the idle callback: takes what the X server has sent so far, so that a
// lost keyboard forgets the keys held without waiting for the next key.
void vqKeysPoll();

// True for the GLUT special-key codes that keyPressed(int) and keyReleased(int)
// receive: F1-F12 (1-12) and the arrow, page, home, end and insert keys (100-108)
bool vqKeysIsClassicSpecial(int code);
