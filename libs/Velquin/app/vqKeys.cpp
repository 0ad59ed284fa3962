#include "vqKeys.h"
#include "vqKeyInput.h"

#include <GL/freeglut.h>   // glutGetModifiers()
#include <X11/XKBlib.h>    // XkbKeycodeToKeysym()
#include <X11/Xlib.h>
#include <X11/Xutil.h>     // XLookupString()
#include <X11/keysym.h>
#include <cstring>         // memmove()

// NOTE: GLUT tells a key's character or its special code and nothing else: its
// modifier query holds no Super (on this server its Super bit is Num Lock's),
// counts Caps Lock as Shift, and a key's release comes with the character the
// modifiers of that moment make ('A' for an a pressed before Shift). The X server
// lets any number of clients listen to one window's keys, so the module listens
// too, on a connection of its own, and pairs each key GLUT reports with the X
// event it came from: the keycode names the key, the event's state the modifiers.

//--- module state -----------------------------------------------------------
static Display* keyDpy = nullptr;   // the module's own connection
static Window keyWin = 0;
static unsigned int altMask = Mod1Mask;     // the X modifier bits Alt and Super are on
static unsigned int superMask = Mod4Mask;
// events the X server has sent that GLUT has not reported yet, oldest first
static const int kMaxPending = 64;
static XEvent pending[kMaxPending];
static int nPending = 0;
// the keys down now, in the order they went down; scancode 0 where X was not heard
struct HeldKey {
    int scancode;
    int key;
};
static const int kMaxHeld = 32;
static HeldKey heldKeys[kMaxHeld];
static int nHeldKeys = 0;
static int modifiers = 0;   // after the last key event told

//--- internal helpers -------------------------------------------------------
namespace {

struct SymKey {
    KeySym sym;
    int key;
};
// the named keys; the keypad by its key whatever Num Lock makes of it
const SymKey kNamedKeys[] = {
    {XK_BackSpace, VQ_KEY_BACKSPACE}, {XK_Tab, VQ_KEY_TAB}, {XK_ISO_Left_Tab, VQ_KEY_TAB},
    {XK_Return, VQ_KEY_RETURN}, {XK_Escape, VQ_KEY_ESCAPE}, {XK_Delete, VQ_KEY_DELETE},
    {XK_Left, VQ_KEY_LEFT}, {XK_Up, VQ_KEY_UP}, {XK_Right, VQ_KEY_RIGHT}, {XK_Down, VQ_KEY_DOWN},
    {XK_Prior, VQ_KEY_PAGE_UP}, {XK_Next, VQ_KEY_PAGE_DOWN}, {XK_Home, VQ_KEY_HOME},
    {XK_End, VQ_KEY_END}, {XK_Insert, VQ_KEY_INSERT}, {XK_Num_Lock, VQ_KEY_NUM_LOCK},
    {XK_Shift_L, VQ_KEY_SHIFT_LEFT}, {XK_Shift_R, VQ_KEY_SHIFT_RIGHT},
    {XK_Control_L, VQ_KEY_CONTROL_LEFT}, {XK_Control_R, VQ_KEY_CONTROL_RIGHT},
    {XK_Alt_L, VQ_KEY_ALT_LEFT}, {XK_Alt_R, VQ_KEY_ALT_RIGHT},
    {XK_Super_L, VQ_KEY_SUPER_LEFT}, {XK_Super_R, VQ_KEY_SUPER_RIGHT},
    {XK_KP_0, VQ_KEY_KP_0}, {XK_KP_Insert, VQ_KEY_KP_0}, {XK_KP_1, VQ_KEY_KP_1}, {XK_KP_End, VQ_KEY_KP_1},
    {XK_KP_2, VQ_KEY_KP_2}, {XK_KP_Down, VQ_KEY_KP_2}, {XK_KP_3, VQ_KEY_KP_3}, {XK_KP_Next, VQ_KEY_KP_3},
    {XK_KP_4, VQ_KEY_KP_4}, {XK_KP_Left, VQ_KEY_KP_4}, {XK_KP_5, VQ_KEY_KP_5}, {XK_KP_Begin, VQ_KEY_KP_5},
    {XK_KP_6, VQ_KEY_KP_6}, {XK_KP_Right, VQ_KEY_KP_6}, {XK_KP_7, VQ_KEY_KP_7}, {XK_KP_Home, VQ_KEY_KP_7},
    {XK_KP_8, VQ_KEY_KP_8}, {XK_KP_Up, VQ_KEY_KP_8}, {XK_KP_9, VQ_KEY_KP_9}, {XK_KP_Prior, VQ_KEY_KP_9},
    {XK_KP_Decimal, VQ_KEY_KP_DECIMAL}, {XK_KP_Delete, VQ_KEY_KP_DECIMAL},
    {XK_KP_Separator, VQ_KEY_KP_DECIMAL}, {XK_KP_Divide, VQ_KEY_KP_DIVIDE},
    {XK_KP_Multiply, VQ_KEY_KP_MULTIPLY}, {XK_KP_Subtract, VQ_KEY_KP_SUBTRACT},
    {XK_KP_Add, VQ_KEY_KP_ADD}, {XK_KP_Enter, VQ_KEY_KP_ENTER}, {XK_KP_Equal, VQ_KEY_KP_EQUAL},
};
// the keys GLUT's special-key callbacks report, by the keysym that typed no character
const SymKey kGlutSpecials[] = {
    {XK_Left, GLUT_KEY_LEFT}, {XK_KP_Left, GLUT_KEY_LEFT}, {XK_Up, GLUT_KEY_UP}, {XK_KP_Up, GLUT_KEY_UP},
    {XK_Right, GLUT_KEY_RIGHT}, {XK_KP_Right, GLUT_KEY_RIGHT}, {XK_Down, GLUT_KEY_DOWN},
    {XK_KP_Down, GLUT_KEY_DOWN}, {XK_Prior, GLUT_KEY_PAGE_UP}, {XK_KP_Prior, GLUT_KEY_PAGE_UP},
    {XK_Next, GLUT_KEY_PAGE_DOWN}, {XK_KP_Next, GLUT_KEY_PAGE_DOWN}, {XK_Home, GLUT_KEY_HOME},
    {XK_KP_Home, GLUT_KEY_HOME}, {XK_End, GLUT_KEY_END}, {XK_KP_End, GLUT_KEY_END},
    {XK_Insert, GLUT_KEY_INSERT}, {XK_KP_Insert, GLUT_KEY_INSERT}, {XK_Num_Lock, GLUT_KEY_NUM_LOCK},
    {XK_Begin, GLUT_KEY_BEGIN}, {XK_KP_Begin, GLUT_KEY_BEGIN}, {XK_KP_Delete, GLUT_KEY_DELETE},
    {XK_Shift_L, GLUT_KEY_SHIFT_L}, {XK_Shift_R, GLUT_KEY_SHIFT_R}, {XK_Control_L, GLUT_KEY_CTRL_L},
    {XK_Control_R, GLUT_KEY_CTRL_R}, {XK_Alt_L, GLUT_KEY_ALT_L}, {XK_Alt_R, GLUT_KEY_ALT_R},
    {XK_Super_L, GLUT_KEY_SUPER_L}, {XK_Super_R, GLUT_KEY_SUPER_R},
};

int lookup(const SymKey* table, size_t n, KeySym sym, int none)
{
    for (size_t i = 0; i < n; i++) {
        if (table[i].sym == sym) return table[i].key;
    }
    return none;
}

// The key named by the keysym of its unshifted level
int keyOfSym(KeySym sym)
{
    if (sym >= XK_F1 && sym <= XK_F12) return VQ_KEY_F1 + (int)(sym - XK_F1);
    // Latin-1 keysyms are their characters
    if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) return (int)sym;
    return lookup(kNamedKeys, sizeof kNamedKeys / sizeof kNamedKeys[0], sym, VQ_KEY_UNKNOWN);
}

// The key as far as GLUT's report alone tells it
int keyOfGlut(bool bSpecial, int value)
{
    if (!bSpecial) {
        if (value >= 'A' && value <= 'Z') return value - 'A' + 'a';
        return value == 127 ? VQ_KEY_DELETE : value;
    }
    if (value == GLUT_KEY_BEGIN) return VQ_KEY_KP_5;          // only the keypad has one
    if (value == GLUT_KEY_DELETE) return VQ_KEY_KP_DECIMAL;   // the other Delete types 127
    if ((value >= 1 && value <= 12) || (value >= 100 && value <= 119)) return 256 + value;
    return VQ_KEY_UNKNOWN;
}

int modifierBitOf(int key)
{
    switch (key) {
    case VQ_KEY_SHIFT_LEFT: case VQ_KEY_SHIFT_RIGHT: return VQ_MOD_SHIFT;
    case VQ_KEY_CONTROL_LEFT: case VQ_KEY_CONTROL_RIGHT: return VQ_MOD_CONTROL;
    case VQ_KEY_ALT_LEFT: case VQ_KEY_ALT_RIGHT: return VQ_MOD_ALT;
    case VQ_KEY_SUPER_LEFT: case VQ_KEY_SUPER_RIGHT: return VQ_MOD_SUPER;
    default: return 0;
    }
}

int modifiersOf(unsigned int state)
{
    return ((state & ShiftMask) ? VQ_MOD_SHIFT : 0) | ((state & ControlMask) ? VQ_MOD_CONTROL : 0) |
           ((state & altMask) ? VQ_MOD_ALT : 0) | ((state & superMask) ? VQ_MOD_SUPER : 0);
}

// Which of Mod1-Mod5 the Alt and Super keys set: the keyboard map decides
void readModifierMap()
{
    XModifierKeymap* map = XGetModifierMapping(keyDpy);
    if (!map) return;
    unsigned int alt = 0, super = 0;
    for (int m = Mod1MapIndex; m <= Mod5MapIndex; m++) {
        for (int j = 0; j < map->max_keypermod; j++) {
            const KeyCode code = map->modifiermap[m * map->max_keypermod + j];
            if (!code) continue;
            const KeySym sym = XkbKeycodeToKeysym(keyDpy, code, 0, 0);
            if (sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L || sym == XK_Meta_R) alt |= 1u << m;
            if (sym == XK_Super_L || sym == XK_Super_R) super |= 1u << m;
        }
    }
    XFreeModifiermap(map);
    altMask = alt ? alt : Mod1Mask;
    superMask = super ? super : Mod4Mask;
}

// What GLUT reports for an X key event: a character, or a special code; false
// for the keys it reports not at all (Caps Lock, Print, Pause, ...)
bool glutValueOf(XKeyEvent& x, bool* bSpecial, int* value)
{
    char buf[8];
    KeySym sym = NoSymbol;
    if (XLookupString(&x, buf, sizeof buf, &sym, nullptr) > 0) {
        *bSpecial = false;
        *value = (unsigned char)buf[0];
        return true;
    }
    *bSpecial = true;
    if (sym >= XK_F1 && sym <= XK_F12) *value = GLUT_KEY_F1 + (int)(sym - XK_F1);
    else *value = lookup(kGlutSpecials, sizeof kGlutSpecials / sizeof kGlutSpecials[0], sym, -1);
    return *value >= 0;
}

void forgetHeld()
{
    nHeldKeys = 0;
    modifiers = 0;
}

// Keys let go while the window did not have the keyboard were never told: back
// in the window, the keys held are those the server has down
void checkHeld()
{
    char down[32];
    XQueryKeymap(keyDpy, down);
    int kept = 0;
    modifiers = 0;
    for (int i = 0; i < nHeldKeys; i++) {
        const int code = heldKeys[i].scancode;
        if (code && !(down[code / 8] & (1 << (code % 8)))) continue;
        heldKeys[kept++] = heldKeys[i];
        modifiers |= modifierBitOf(heldKeys[i].key);
    }
    nHeldKeys = kept;
}

// Takes the first n pending events off; a lost keyboard among them forgets the
// keys, a return to the window checks them
void consume(int n)
{
    for (int i = 0; i < n; i++) {
        const XEvent& e = pending[i];
        if (e.type == FocusOut && e.xfocus.detail != NotifyInferior) forgetHeld();
        if ((e.type == FocusIn && e.xfocus.detail != NotifyInferior) ||
            (e.type == EnterNotify && e.xcrossing.detail != NotifyInferior)) {
            checkHeld();
        }
    }
    memmove(pending, pending + n, (size_t)(nPending - n) * sizeof pending[0]);
    nPending -= n;
}

void takeQueued()
{
    while (XPending(keyDpy) > 0) {
        XEvent e;
        XNextEvent(keyDpy, &e);
        if (e.type == MappingNotify) {
            // a new keyboard map: the keysyms and modifier bits follow it
            XRefreshKeyboardMapping(&e.xmapping);
            readModifierMap();
        } else if (e.type == KeyPress || e.type == KeyRelease || e.type == FocusOut || e.type == FocusIn ||
                   e.type == EnterNotify) {
            if (nPending == kMaxPending) consume(1);
            pending[nPending++] = e;
        }
    }
}

int findHeld(const vqKeyEvent& ev)
{
    for (int i = 0; i < nHeldKeys; i++) {
        if (ev.scancode ? heldKeys[i].scancode == ev.scancode
                        : heldKeys[i].scancode == 0 && heldKeys[i].key == ev.key) return i;
    }
    return -1;
}

} // namespace

//--- the runner's side ------------------------------------------------------
void vqKeysOpen(void* dpy, unsigned long window)
{
    Display* glutDpy = (Display*)dpy;
    if (!glutDpy || !window || keyDpy) return;
    keyDpy = XOpenDisplay(DisplayString(glutDpy));
    if (!keyDpy) return;
    keyWin = window;
    // repeats stay plain on this connection (the setting is a client's own), so
    // it hears every release GLUT hears, whichever way GLUT's connection is set.
    // NOTE: with the keyboard following the pointer (no window manager) the window
    // is told no focus change when the pointer leaves it; entering it again is
    // where the keys held are checked
    XSelectInput(keyDpy, keyWin, KeyPressMask | KeyReleaseMask | FocusChangeMask | EnterWindowMask);
    readModifierMap();
    XSync(keyDpy, False);
}

vqKeyEvent vqKeysEvent(bool bPress, bool bSpecial, int value)
{
    vqKeyEvent ev;
    ev.character = bSpecial ? -1 : value;
    if (keyDpy) {
        // the event GLUT reports was sent to this connection too, before the
        // reply to this round trip: it is in the queue now
        XSync(keyDpy, False);
        takeQueued();
        for (int i = 0; i < nPending; i++) {
            XEvent& e = pending[i];
            // a repeat's release that GLUT was spared is passed over with the rest
            if ((e.type != KeyPress && e.type != KeyRelease) || (e.type == KeyPress) != bPress) continue;
            bool bSp = false;
            int v = 0;
            if (!glutValueOf(e.xkey, &bSp, &v) || bSp != bSpecial || v != value) continue;
            ev.scancode = (int)e.xkey.keycode;
            ev.key = keyOfSym(XkbKeycodeToKeysym(keyDpy, e.xkey.keycode, 0, 0));
            if (ev.key == VQ_KEY_UNKNOWN) ev.key = keyOfGlut(bSpecial, value);
            ev.modifiers = modifiersOf(e.xkey.state);
            // what came before it GLUT did not report, nor will
            consume(i + 1);
            return ev;
        }
    }
    // GLUT's word alone; its Super bit is not Super
    ev.key = keyOfGlut(bSpecial, value);
    ev.modifiers = glutGetModifiers() & (VQ_MOD_SHIFT | VQ_MOD_CONTROL | VQ_MOD_ALT);
    return ev;
}

void vqKeysPress(vqKeyEvent& ev)
{
    ev.bRepeat = findHeld(ev) >= 0;
    if (!ev.bRepeat && nHeldKeys < kMaxHeld) heldKeys[nHeldKeys++] = {ev.scancode, ev.key};
    ev.modifiers |= modifierBitOf(ev.key);
    modifiers = ev.modifiers;
}

void vqKeysRelease(vqKeyEvent& ev)
{
    const int i = findHeld(ev);
    if (i >= 0) {
        memmove(heldKeys + i, heldKeys + i + 1, (size_t)(nHeldKeys - i - 1) * sizeof heldKeys[0]);
        nHeldKeys--;
    }
    // the modifier stays while its other key is held
    const int bit = modifierBitOf(ev.key);
    bool bOtherHeld = false;
    for (int k = 0; k < nHeldKeys; k++) bOtherHeld |= bit && modifierBitOf(heldKeys[k].key) == bit;
    if (bit && !bOtherHeld) ev.modifiers &= ~bit;
    ev.bRepeat = false;
    modifiers = ev.modifiers;
}

void vqKeysPoll()
{
    if (!keyDpy || XPending(keyDpy) == 0) return;
    takeQueued();
    // the keyboard's coming and going at the head is told now; keys GLUT will
    // report wait for it
    int n = 0;
    while (n < nPending) {
        const int type = pending[n].type;
        bool bSp = false;
        int v = 0;
        if ((type == KeyPress || type == KeyRelease) && glutValueOf(pending[n].xkey, &bSp, &v)) break;
        n++;
    }
    consume(n);
}

bool vqKeysIsClassicSpecial(int code)
{
    return (code >= GLUT_KEY_F1 && code <= GLUT_KEY_F12) || (code >= GLUT_KEY_LEFT && code <= GLUT_KEY_INSERT);
}

//--- public functions -------------------------------------------------------
bool vqIsKeyDown(int key)
{
    if (key >= 'A' && key <= 'Z') key += 'a' - 'A';
    for (int i = 0; i < nHeldKeys; i++) {
        if (heldKeys[i].key == key) return true;
    }
    return false;
}

int vqGetModifiers()
{
    return modifiers;
}
