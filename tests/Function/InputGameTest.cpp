// Keyboard and mouse on the real runner: keys and clicks go to the game's
// window through the X test extension (xdotool), and the game reports what
// its checks, the key remap, the simulated keys and the input variables saw.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/GameText.h"
#include "support/OwnDisplay.h"
#include "support/RunnerInstall.h"
#include "toolkit/PackageBuilder.h"

namespace {

using runtest::Call;
using runtest::Do;
using runtest::Int;
using runtest::Say;
using runtest::SayVar;

// Runs body in the steps where call gives a value other than 0.
std::string If(const std::string& call, const std::string& body)
{
    // The counter keeps the labels apart when several of these blocks are joined into one code
    // entry.
    static int n = 0;
    const std::string label = "if" + std::to_string(n++);
    // The call must leave its value on the stack. It is compared with 0, and bf jumps past the
    // body when the two are equal.
    return call + "push.i.e 0\nset.i.v ne\nbf " + label + "\n" + body + label + ":\n";
}
std::string KeyPressed(int key) { return Call("keyboard_check_pressed", {Int(key)}); }
std::string KeyReleased(int key) { return Call("keyboard_check_released", {Int(key)}); }
std::string ButtonPressed(int button) { return Call("mouse_check_button_pressed", {Int(button)}); }


using runtest::HaveXdotool;
using runtest::OwnDisplay;

// Input goes in answer to what the game printed, never on a timer: on a
// loaded machine a step can take longer than any fixed pause.
void Xdo(const OwnDisplay& display, const std::string& args)
{
    // The variable is set for this one command, so the input goes to the test's own X server and
    // the environment of the test process stays as it is.
    const std::string cmd = "DISPLAY=" + display.name() + " xdotool " + args;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Focuses the game's window with the pointer over it at (40, 50).
void FocusGameWindow(const OwnDisplay& display, int pid)
{
    Display* d = XOpenDisplay(display.name().c_str());
    const unsigned long w = d ? runtest::WindowOfProcess(d, pid) : 0;
    if (d) XCloseDisplay(d);
    // A display that can't be opened also ends here, since w is then 0. The assertion leaves this
    // function only; the caller goes on.
    ASSERT_NE(w, 0u);
    const std::string win = std::to_string(w);
    // Both --sync options wait until the pointer has moved and the focus has changed, so a key
    // sent next reaches the game. The game later reports this same position as mouse_x and
    // mouse_y.
    Xdo(display, "mousemove --sync --window " + win + " 40 50 windowfocus --sync " + win);
}

// Adds a step: once `after` is in the output, send `args`.
void Then(runtest::RunOptions& o, const OwnDisplay& display, const std::string& after, const std::string& args)
{
    // args is copied into the action, but display is held by reference, so it must outlive the
    // run.
    o.then.push_back({after, [&display, args](int) { Xdo(display, args); }});
}

TEST(InputGame, KeysClicksAndTheWheelReachTheGameAsTheyWereSent)
{
    if (!HaveXdotool()) GTEST_SKIP() << "no xdotool";
    toolkit::PackageBuilder b;
    // The scripts below read or write these variables under the same names.
    for (const char* name : {"keyboard_string", "keyboard_lastkey", "keyboard_lastchar", "mouse_x", "mouse_y",
                             "mouse_lastbutton"})
        b.DeclareBuiltin(name);
    const int room = b.AddRoom({"rm", "", false, 320, 240, 60});
    const int obj = b.AddObject("obj_input");
    // Typing goes on after a text the game set.
    b.AddCode("c_create", Do(Call("keyboard_set_map", {Int('M'), Int('N')})) +
                              "push.s \"pre\"\nconv.s.v\npop.v.v builtin.$keyboard_string$\n" +
                              "push.s \"Zq\"\nconv.s.v\npop.v.v builtin.$keyboard_lastchar$\n" +
                              SayVar("builtin.$keyboard_lastchar$") + Say("ready"));
    // The checks stand side by side in one Step event. Most print a text of their own, and the
    // steps added further down wait for these texts before they send the next input.
    std::string step;
    step += If(KeyPressed('A'), Say("A pressed"));
    step += If(KeyReleased('A'), Say("A released"));
    // This must stay silent: the Create event maps M to N, so the M key is seen as N.
    step += If(KeyPressed('M'), Say("M pressed"));
    // The remap changes the key code but not the typed character: keyboard_lastkey gives 78, the
    // code of N, while keyboard_lastchar gives m.
    step += If(KeyPressed('N'), Say("N pressed") + SayVar("builtin.$keyboard_lastkey$") +
                                    SayVar("builtin.$keyboard_lastchar$"));
    // S starts a chain without further real input: it simulates a press of K, the K check answers
    // with a simulated release, and the next check reports that release.
    step += If(KeyPressed('S'), Do(Call("keyboard_key_press", {Int('K')})));
    step += If(KeyPressed('K'), Say("K pressed") + Do(Call("keyboard_key_release", {Int('K')})));
    step += If(KeyReleased('K'), Say("K released"));
    // Keys without a letter go by their virtual key codes: 16 is Shift, 13 Enter and 27 Escape.
    step += If(KeyPressed(16), Say("shift pressed"));
    step += If(KeyPressed(13), Say("<string>") + SayVar("builtin.$keyboard_string$"));
    // After io_clear the typed string is empty and the last key is 0, which gives the blank line
    // and the 0 after "<cleared>".
    step += If(KeyPressed('X'), Do(Call("io_clear", {})) + Say("<cleared>") + SayVar("builtin.$keyboard_string$") +
                                    SayVar("builtin.$keyboard_lastkey$"));
    step += If(ButtonPressed(1), Say("left pressed") + SayVar("builtin.$mouse_x$") + SayVar("builtin.$mouse_y$"));
    step += If(Call("mouse_check_button_released", {Int(1)}), Say("left released"));
    // The game numbers the right button 2 and the middle one 3, while X has them the other way
    // round. That is why mousedown 3 below answers as right and mousedown 2 as middle.
    step += If(ButtonPressed(2), Say("right pressed"));
    step += If(ButtonPressed(3), Say("middle pressed"));
    step += If(ButtonPressed(4), Say("side pressed") + SayVar("builtin.$mouse_lastbutton$"));
    step += If(Call("mouse_wheel_up", {}), Say("wheel up"));
    step += If(Call("mouse_wheel_down", {}), Say("wheel down"));
    step += If(KeyPressed(27), Say("bye") + Do(Call("game_end", {})));
    b.AddCode("c_step", step);
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    b.AddEvent(obj, EventType::Step, 0, "c_step");
    b.AddRoomInstance(room, obj, 0, 0);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);

    // Declared before the options, since the actions stored in them refer to it.
    const OwnDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
    runtest::RunOptions o;
    o.timeoutMs = 40000;
    o.environment.push_back({"DISPLAY", display.name()});
    // The Create event prints this, so the game is already running its room when the window is
    // looked up and the first key is sent.
    o.actAfter = "ready\n";
    o.action = [&display](int pid) {
        FocusGameWindow(display, pid);
        Xdo(display, "keydown a");
    };
    // 'a' is held long enough for the server's auto-repeat to send its
    // release and press pairs; keys that print nothing only type.
    Then(o, display, "A pressed\n", "sleep 1.5 keyup a");
    // b and c have no check in the game. They only add to the typed string, and the m that follows
    // is what the next wait answers to, as N.
    Then(o, display, "A released\n", "key b c keydown m");
    Then(o, display, "N pressed\n", "keyup m keydown s");
    // Waits for the release of K, not its press, so the simulated chain is over before S goes up.
    Then(o, display, "K released\n", "keyup s keydown shift");
    Then(o, display, "shift pressed\n", "keyup shift keydown Return");
    Then(o, display, "<string>\n", "keyup Return mousedown 1");
    Then(o, display, "left pressed\n", "mouseup 1");
    Then(o, display, "left released\n", "mousedown 3");
    Then(o, display, "right pressed\n", "mouseup 3 mousedown 2");
    // X reports the wheel as buttons: 4 is a notch up, 5 a notch down. Button 8, sent after them,
    // is the side button the game knows as 4.
    Then(o, display, "middle pressed\n", "mouseup 2 click 4");
    Then(o, display, "wheel up\n", "click 5");
    Then(o, display, "wheel down\n", "mousedown 8");
    Then(o, display, "side pressed\n", "mouseup 8 keydown x");
    Then(o, display, "<cleared>\n", "keyup x keydown Escape");
    const runtest::RunResult r = install.Run({"-headless"}, o);
    EXPECT_EQ(r.status, 0) << r.out;
    // "Zq" was stored in keyboard_lastchar, but one character is kept, hence Z. The typed string
    // is the "pre" set by the game, then a, b, c, m and s as typed, and the K of the simulated
    // press. Shift and Enter add nothing.
    runtest::ExpectInOrder(r.out, {"Z\nready\n", "A pressed\n", "A released\n", "N pressed\n78\nm\n", "K pressed\n",
                                   "K released\n", "shift pressed\n", "<string>\npreabcmsK\n", "left pressed\n40\n50\n",
                                   "left released\n", "right pressed\n", "middle pressed\n", "wheel up\n",
                                   "wheel down\n", "side pressed\n4\n", "<cleared>\n\n0\n", "bye\n"});
    // Held with auto-repeat: still one press and one release.
    EXPECT_EQ(runtest::CountOf(r.out, "A pressed\n"), 1) << r.out;
    EXPECT_EQ(runtest::CountOf(r.out, "A released\n"), 1) << r.out;
    // The run as a whole must not show the M key under its own code.
    EXPECT_EQ(runtest::CountOf(r.out, "M pressed\n"), 0) << r.out;
}

// The same game under -record with keys and clicks sent to its window, then
// under -playback with none: the played-back run says the same in the same
// steps, and a cut recording ends its playback with a message.
TEST(InputGame, APlayedBackRecordingRunsTheGameTheSameWay)
{
    if (!HaveXdotool()) GTEST_SKIP() << "no xdotool";
    toolkit::PackageBuilder b;
    b.DeclareBuiltin("keyboard_string");
    const int room = b.AddRoom({"rm", "", false, 320, 240, 60});
    const int obj = b.AddObject("obj_input");
    // n counts the steps, so that each report can say in which step it was made.
    b.AddCode("c_create", "push.i.e 0\nconv.i.v\npop.v.v global.$n$\n" + Say("ready"));
    const std::string n = SayVar("global.$n$");
    // The count goes up before the checks, so the first step reports 1.
    std::string step = "push.v global.$n$\npush.i.e 1\nconv.i.v\nadd.v.v\npop.v.v global.$n$\n";
    step += If(KeyPressed('A'), Say("A pressed") + n);
    step += If(KeyReleased('A'), Say("A released") + n);
    // This prints in every step while B is down. The number of lines depends on the timing of the
    // recorded run, and the playback must repeat it exactly.
    step += If(Call("keyboard_check", {Int('B')}), Say("B held") + n);
    step += If(ButtonPressed(1), Say("left pressed") + n);
    step += If(KeyPressed(13), Say("<string>") + SayVar("builtin.$keyboard_string$") + n);
    step += If(KeyPressed(27), Say("bye") + n + Do(Call("game_end", {})));
    b.AddCode("c_step", step);
    b.AddEvent(obj, EventType::Create, 0, "c_create");
    b.AddEvent(obj, EventType::Step, 0, "c_step");
    b.AddRoomInstance(room, obj, 0, 0);
    const std::vector<uint8_t> package = b.Build();
    ASSERT_FALSE(package.empty()) << b.error();
    runtest::Install install;
    install.WriteAsset("game.unx", package);
    const std::string file = install.dir() + "/input.rec";

    const OwnDisplay display;
    if (display.name().empty()) GTEST_SKIP() << "no virtual X server";
    runtest::RunOptions o;
    o.timeoutMs = 40000;
    o.environment.push_back({"DISPLAY", display.name()});
    o.actAfter = "ready\n";
    o.action = [&display](int pid) {
        FocusGameWindow(display, pid);
        Xdo(display, "keydown a");
    };
    Then(o, display, "A pressed\n", "keyup a");
    Then(o, display, "A released\n", "keydown b");
    Then(o, display, "B held\n", "keyup b mousedown 1");
    // h and i have no check and only type. With the a and b sent before, the string becomes
    // "abhi".
    Then(o, display, "left pressed\n", "mouseup 1 key h i keydown Return");
    Then(o, display, "<string>\n", "keyup Return keydown Escape");
    const runtest::RunResult recorded = install.Run({"-headless", "-record", file}, o);
    ASSERT_EQ(recorded.status, 0) << recorded.out;
    runtest::ExpectInOrder(recorded.out, {"ready\n", "A pressed\n", "A released\n", "B held\n", "left pressed\n",
                                          "<string>\nabhi\n", "bye\n"});
    const std::string bytes = runtest::FileBytes(file);
    ASSERT_GT(bytes.size(), 0u);
    // The file is a row of records of 5146 bytes, one for each step. An empty file would also
    // divide evenly, so its size is checked first.
    EXPECT_EQ(bytes.size() % 5146, 0u);

    // No action and no further steps are set, so the input that shows up in this run can only come
    // from the file.
    runtest::RunOptions quiet;
    quiet.timeoutMs = 20000;
    quiet.environment.push_back({"DISPLAY", display.name()});
    const runtest::RunResult played = install.Run({"-headless", "-playback", file}, quiet);
    EXPECT_EQ(played.status, 0) << played.out;
    // Compares from "ready" on and leaves out what the runner printed before the game's own
    // output.
    const auto fromReady = [](const std::string& out) { return out.substr(out.find("ready\n")); };
    // The reports carry their step numbers, so an event that came back even one step late would
    // make the texts differ.
    EXPECT_EQ(fromReady(played.out), fromReady(recorded.out));

    // Cut inside the record of the step that saw 'A' pressed.
    ASSERT_NE(recorded.out.find("A pressed\n"), std::string::npos) << recorded.out;
    // The 10 skips "A pressed" and its line break, and the number after it is the step: "A
    // pressed", then 37, gives 37.
    const size_t pressStep = static_cast<size_t>(std::stoi(recorded.out.substr(recorded.out.find("A pressed\n") + 10)));
    const std::string cut = install.dir() + "/cut.rec";
    {
        FILE* f = fopen(cut.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Keeps the whole records before that step and 100 bytes of its own. For step 37 that is
        // 36 * 5146 + 100 = 185356 bytes.
        fwrite(bytes.data(), 1, (pressStep - 1) * 5146 + 100, f);
        fclose(f);
    }
    // Live input is not read during playback: the test closes the window.
    quiet.actAfter = "the record is truncated";
    // Sends the message a window manager sends when the user closes a window: WM_PROTOCOLS with
    // WM_DELETE_WINDOW as its first value. The game can then shut down by itself instead of being
    // killed.
    quiet.action = [&display](int pid) {
        Display* d = XOpenDisplay(display.name().c_str());
        ASSERT_NE(d, nullptr);
        const unsigned long w = runtest::WindowOfProcess(d, pid);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        // With an empty event mask, X delivers the event to the client that created the window,
        // which is the game.
        if (w) XSendEvent(d, w, False, NoEventMask, &e);
        // Closing the connection also sends off the requests still in its buffer, the message
        // among them.
        XCloseDisplay(d);
        EXPECT_NE(w, 0u);
    };
    const runtest::RunResult broken = install.Run({"-headless", "-playback", cut}, quiet);
    // A cut recording is reported but is no failure of the run: after the close request the game
    // still ends with status 0.
    EXPECT_EQ(broken.status, 0) << broken.out;
    // The message counts records from 1, as the game counts its steps, so the cut record has the
    // number pressStep.
    EXPECT_NE(broken.out.find("Error: input playback \"" + cut + "\" ends at record " + std::to_string(pressStep) +
                              ": the record is truncated\n"),
              std::string::npos)
        << broken.out;
    // The press was in the record that was cut, and a partial record must not be applied.
    EXPECT_EQ(broken.out.find("A pressed"), std::string::npos) << broken.out;
}

} // namespace
