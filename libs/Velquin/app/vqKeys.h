//----------------------------------------------------------------------------
/// \file
/// vqKeys - the key event: which key, the character it typed, the modifiers
/// held and whether it is a repeat; the keys held now.
///
/// Keys that type a character of their own are named by it, unshifted ('a'
/// for a and A, '1' for 1 and !); keys without one, and the keypad, have
/// VQ_KEY_ names above 255, so no character shares them. Return, Tab,
/// Backspace and Escape are named by the control characters they type.
//----------------------------------------------------------------------------
#pragma once

/// \addtogroup app
/// @{

#define VQ_KEY_UNKNOWN   0     ///< a key the kit has no name for
#define VQ_KEY_BACKSPACE 8     ///< Backspace, named by the character it types
#define VQ_KEY_TAB       9     ///< Tab, named by the character it types
#define VQ_KEY_RETURN    13    ///< Return (the keypad's Enter is VQ_KEY_KP_ENTER)
#define VQ_KEY_ESCAPE    27    ///< Escape, named by the character it types

// The keys GLUT calls special are 256 + GLUT's code: VQ_KEY_F1 is 256 + GLUT_KEY_F1.
#define VQ_KEY_F1  257   ///< F1; F2 to F12 follow it: VQ_KEY_F1 + n - 1 is Fn
#define VQ_KEY_F2  258   ///< F2
#define VQ_KEY_F3  259   ///< F3
#define VQ_KEY_F4  260   ///< F4
#define VQ_KEY_F5  261   ///< F5
#define VQ_KEY_F6  262   ///< F6
#define VQ_KEY_F7  263   ///< F7
#define VQ_KEY_F8  264   ///< F8
#define VQ_KEY_F9  265   ///< F9
#define VQ_KEY_F10 266   ///< F10
#define VQ_KEY_F11 267   ///< F11
#define VQ_KEY_F12 268   ///< F12
#define VQ_KEY_LEFT      356   ///< the left arrow
#define VQ_KEY_UP        357   ///< the up arrow
#define VQ_KEY_RIGHT     358   ///< the right arrow
#define VQ_KEY_DOWN      359   ///< the down arrow
#define VQ_KEY_PAGE_UP   360   ///< Page Up
#define VQ_KEY_PAGE_DOWN 361   ///< Page Down
#define VQ_KEY_HOME      362   ///< Home
#define VQ_KEY_END       363   ///< End
#define VQ_KEY_INSERT    364   ///< Insert
#define VQ_KEY_NUM_LOCK  365   ///< Num Lock
#define VQ_KEY_DELETE    367   ///< Delete (types character 127; the keypad's is VQ_KEY_KP_DECIMAL)
#define VQ_KEY_SHIFT_LEFT    368   ///< the left Shift
#define VQ_KEY_SHIFT_RIGHT   369   ///< the right Shift
#define VQ_KEY_CONTROL_LEFT  370   ///< the left Control
#define VQ_KEY_CONTROL_RIGHT 371   ///< the right Control
#define VQ_KEY_ALT_LEFT      372   ///< the left Alt
#define VQ_KEY_ALT_RIGHT     373   ///< the right Alt (AltGr where the keyboard has one)
#define VQ_KEY_SUPER_LEFT    374   ///< the left Super (the Windows or Command key)
#define VQ_KEY_SUPER_RIGHT   375   ///< the right Super

// The keypad, the same key with Num Lock on or off (KP_4 is also the keypad's left arrow).
#define VQ_KEY_KP_0 384   ///< keypad 0; keypad n is VQ_KEY_KP_0 + n
#define VQ_KEY_KP_1 385   ///< keypad 1
#define VQ_KEY_KP_2 386   ///< keypad 2
#define VQ_KEY_KP_3 387   ///< keypad 3
#define VQ_KEY_KP_4 388   ///< keypad 4
#define VQ_KEY_KP_5 389   ///< keypad 5
#define VQ_KEY_KP_6 390   ///< keypad 6
#define VQ_KEY_KP_7 391   ///< keypad 7
#define VQ_KEY_KP_8 392   ///< keypad 8
#define VQ_KEY_KP_9 393   ///< keypad 9
#define VQ_KEY_KP_DECIMAL  394   ///< the keypad's point (Delete with Num Lock off)
#define VQ_KEY_KP_DIVIDE   395   ///< keypad /
#define VQ_KEY_KP_MULTIPLY 396   ///< keypad *
#define VQ_KEY_KP_SUBTRACT 397   ///< keypad -
#define VQ_KEY_KP_ADD      398   ///< keypad +
#define VQ_KEY_KP_ENTER    399   ///< the keypad's Enter
#define VQ_KEY_KP_EQUAL    400   ///< keypad =

// Modifier bits of vqKeyEvent::modifiers and vqGetModifiers().
#define VQ_MOD_SHIFT   1   ///< either Shift held (Caps Lock is no modifier)
#define VQ_MOD_CONTROL 2   ///< either Control held
#define VQ_MOD_ALT     4   ///< either Alt held
#define VQ_MOD_SUPER   8   ///< either Super held

/// One key going down (or repeating) or up, as keyPressed(const vqKeyEvent&) and
/// keyReleased(const vqKeyEvent&) receive it.
struct vqKeyEvent {
    /// The key: its unshifted character, or a VQ_KEY_ name.
    int key = VQ_KEY_UNKNOWN;
    /// The character typed, 0-255 as keyPressed(int) receives it (shift and
    /// Control applied: 'A', 1 for Control-a); -1 where the key types none.
    int character = -1;
    /// The VQ_MOD_ bits held once this event has happened: pressing Shift has
    /// VQ_MOD_SHIFT, letting it go (the other Shift up) has not.
    int modifiers = 0;
    /// True for the presses a held key repeats; false for the first and for releases.
    bool bRepeat = false;
    /// The keyboard's own number for the key (the X keycode); 0 where unknown.
    int scancode = 0;
};

/// True while the key is held, as the key events have told it: key is a
/// vqKeyEvent::key value, and a capital letter asks for its key ('A' as 'a').
/// False before the first key event. A key let go while the window did not have
/// the keyboard is up once the window has it back (or the pointer is over it again,
/// where the keyboard follows the pointer); the window losing the keyboard to
/// another forgets every key.
bool vqIsKeyDown(int key);

/// The VQ_MOD_ bits held as of the last key event told (0 before the first);
/// valid anywhere on the main thread, unlike GLUT's own query.
int vqGetModifiers();

/// @}
