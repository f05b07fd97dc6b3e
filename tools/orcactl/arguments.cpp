/*
 * Turns orcactl's argv into an Arguments record and holds the help text. ParseArguments walks the
 * words once: its own flags and value options are recognised wherever they appear, before or after
 * the command word. Any other word beginning with '-' is handed to the command once a command word
 * has been seen, and '--' passes everything after it on untouched. Value options go through
 * SetOptionValue, which range-checks numbers with ParseNumber. --variant is only stored there and
 * checked by ApplyVariant after the whole line is read, so it and --sensor may come in either
 * order.
 */
#include "tools/orcactl/arguments.h"

#include <charconv>

#include "tools/orcactl/output.h"
#include "tools/orcactl/sensor_commands.h"

namespace orcactl {

// The ranges stated here match the checks in SetOptionValue: --sensor 0-15, --chip 0-255, and
// --time-scale 1 up to kMaxTimeScale. A change to one should be made to the other.
const char* const kUsage =
    "usage: orcactl [OPTIONS] COMMAND [OPERANDS] (options may also follow the command)\n"
    "\n"
    "Runs COMMAND on the camera of the device host of the system root when one runs ('host\n"
    "start'): what one command changes, the next finds. Without a host, plugs a fresh\n"
    "simulated camera in (installing it the first time), starts the camera driver on it and\n"
    "runs COMMAND: a register written by 'reg write' is then gone when the command ends; the\n"
    "registry stays.\n"
    "\n"
    "Options:\n"
    "  --root DIR      system root that holds the registry and the windows/ folder\n"
    "                  (default: $ORCA_SYSTEM_ROOT, else $XDG_DATA_HOME/orca2270); a new\n"
    "                  root is made only in an empty or new folder\n"
    "  --sensor N      sensor type the simulated camera reports in register 0x07 (0-15, default "
    "5)\n"
    "  --chip VALUE    value of the simulated camera's chip register 0x06 (0-255, default 0x08);\n"
    "                  with bit 3 clear the video pin (pin 0) offers no formats, the still pin\n"
    "                  keeps its list\n"
    "  --variant NAME  the sensor answers its probe as this variant: R74 (type 0), OV7635\n"
    "                  (type 5), R46 or GC0305 (type 6); sets the sensor type unless --sensor\n"
    "                  does\n"
    "  --time-scale N  the driver's fixed waits for the camera (sensor power-up and start)\n"
    "                  pass N times faster (1-1000; default 1, with 'stream --fast' 25): the\n"
    "                  kernel clock runs N times faster while the camera and its capture\n"
    "                  start; streamed frames keep real time\n"
    "  --no-host       start a camera in orcactl's own process even when a device host runs\n"
    "                  for the root (every camera command otherwise goes to the host's camera)\n"
    "  -h, --help      show this text; 'orcactl help COMMAND' or 'orcactl COMMAND --help'\n"
    "                  shows the help of one command\n"
    "  --version       show orcactl's version\n"
    "\n"
    "Commands:\n"
    "  info                   identity registers and the formats of both pins\n"
    "  formats                one line per format: 'pin 0: RGB24 640x480'\n"
    "  reg read REG           read camera register REG (0-255)\n"
    "  reg write REG VALUE    write VALUE (0-255) to camera register REG\n"
    "  stream [OPTIONS]       run the video stream and receive frames:\n"
    "      --format WxH[:rgb24|:mjpg]  a format the video pin offers (default 640x480:rgb24)\n"
    "      --frames N                  frames to receive (default 30; 0: until Ctrl-C or\n"
    "                                  SIGTERM stops the stream, exit code 130 or 143)\n"
    "      --still                     also open the still pin and keep a still read waiting\n"
    "      --fast                      the camera sends as fast as the host takes its transfers\n"
    "                                  (and the fixed waits pass faster, see --time-scale)\n"
    "      --out DIR                   write each frame as DIR/frame-NNNNN.bmp or .jpg (stills\n"
    "                                  as still-NNNNN)\n"
    "      --out FILE.avi|.y4m|.mjpeg  write a video file (.mjpeg: MJPG formats only), named\n"
    "                                  once complete; stills beside it as FILE-still-NNNNN\n"
    "      --out -                     write the stream to stdout (MJPG: JPEG frames, RGB24:\n"
    "                                  YUV4MPEG2), e.g. | ffplay -; the summary goes to stderr\n"
    "      --button-at N               press the camera's snapshot button at the camera's\n"
    "                                  frame N (below --frames; the first frames, dropped\n"
    "                                  while the sensor settles, make no still: warned of)\n"
    "      --scene FILE                the camera films this picture (binary PPM, P6) instead\n"
    "                                  of its built-in test scene\n"
    "      --scene-light PERCENT       light on the camera's scene, 100 = nominal (1-10000)\n"
    "      --illuminant NAME           daylight (default), tungsten or fluorescent\n"
    "      --change-at N               the --scene-light and --illuminant after it apply from\n"
    "                                  the camera's frame N on: --change-at 40 --scene-light 20\n"
    "      --loops                     one line per delivered frame: 'frame N: exposure I gain G\n"
    "                                  brightness Y wb M gains R G B'\n"
    "      --unplug-at N               pull the camera out after delivered frame N (1 to\n"
    "                                  --frames - 1; ends with exit code 1)\n"
    "      --power-cycle-at N          power the camera down (D3) and up (D0) after delivered\n"
    "                                  frame N (1 to --frames - 1)\n"
    "      --fault EVERY:KIND          every EVERY delivered frames a fault: packet, transfer or\n"
    "                                  control (once a stream)\n"
    "      --set NAME=VALUE            apply a user setting (as 'setting set' names it, any case)\n"
    "                                  once the video pin has started the camera and before the\n"
    "                                  stream runs; repeatable; the values read back from the\n"
    "                                  driver are shown on stderr; a refused one ends the command\n"
    "  setting get NAME       a user setting (Mirror, Flip, Brightness, ... Bulb) as loaded\n"
    "  setting set NAME VALUE apply a user setting to the camera (for this run, unless a device\n"
    "                         host keeps the camera); a value outside the setting's range (see\n"
    "                         controls) is refused with the range\n"
    "  controls               every user setting with its range, step, default and value:\n"
    "                         'Brightness    0..15  step 1  default 7   value 7'; default and\n"
    "                         value are the driver's answers through its property set, the\n"
    "                         range is the one the driver acts on (it refuses values outside it\n"
    "                         for Brightness, Contrast, Gamma and OpMode, orcactl for the "
    "others);\n"
    "                         settings the driver reports as not available are marked\n"
    "  prop get ITEM          read an item of the camera's private property set through its\n"
    "                         filter, as a client does: ITEM is a user setting's name (any case)\n"
    "                         or an item number (0 block, 2 register, 3-20 the settings, 129 the\n"
    "                         still-image interface)\n"
    "      --default          the setting's default from the sensor's default configuration\n"
    "      --available        whether the camera supports the setting (1 or 0), or \"not\n"
    "                         reported by the driver\" for the settings it does not check\n"
    "  prop set ITEM VALUE    set an item (a setting is applied; 21: 0 load the defaults, 1 save\n"
    "                         the settings, 2 load the saved ones; 128 software snapshot)\n"
    "  tune COMMAND [ARG]     run a tuning command (item 96) and print what it returns (10 module\n"
    "                         code, 255 without a module; 23 sensor type, 48 window statistics,\n"
    "                         50, 53, 74, 75)\n"
    "  registry dump [KEY]    list a registry key and its subkeys (KEY like\n"
    "                         HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class; without KEY the\n"
    "                         whole registry); control characters in names are shown as \\xNN\n"
    "  regsvr [-u] PATH       load the COM server PATH (orca2270.ax) and call its\n"
    "                         DllRegisterServer, with -u its DllUnregisterServer: its classes\n"
    "                         are (un)registered in the root's registry\n"
    "  graphs                 the root's running object table: one line per registered object\n"
    "                         (a capture graph), 'pid N: NAME', of every living process\n"
    "  install                install the camera (again): its registry keys and the default\n"
    "                         configuration the co-installer ORCA2270.dll writes\n"
    "  run-config PREFIX...   run ORCA2270.dll's LoadDefaultConfig as rundll32 does: present\n"
    "                         devices whose first hardware ID begins with a PREFIX and that have\n"
    "                         no default configuration get one (e.g. USB\\VID_3C5E); when no\n"
    "                         present device matches, says so and exits 1\n"
    "  host start [OPTIONS]   start the device host of the root in the background: it owns the\n"
    "                         simulated camera (--sensor, --chip, --variant, --time-scale)\n"
    "                         and serves the programs of the root over run/devhost.socket;\n"
    "                         OPTIONS are stream's --fast, --scene, --scene-light, --illuminant\n"
    "                         and --change-at, for the camera as long as the host runs;\n"
    "                         while it runs every camera command goes to its camera (a\n"
    "                         stream's --fast and scene options do not change it, and its\n"
    "                         fault options need --no-host)\n"
    "  host stop              stop it: the camera is removed, its clients' reads end\n"
    "  host status            its pid, the camera and its options, its clients, open pins and\n"
    "                         pool figures\n"
    "  host button            press the camera's snapshot button (held 3 frames)\n"
    "  host unplug            pull the camera out under the host's clients (their reads end)\n"
    "  host plug              put it back into its port and start it again\n"
    "  host interfaces        the device interfaces the running host offers (class, path and\n"
    "                         the device's name)\n"
    "  devices                the video input devices as DirectShow programs see them through\n"
    "                         the system device enumerator: name and device path\n"
    "  grab [--frames N] [--out DIR] [--pin capture|still]\n"
    "                         build a capture graph (the camera's capture filter, a sample\n"
    "                         grabber taking RGB32, a null renderer) and write N (1) new frames\n"
    "                         the grabber holds as 24-bit bitmaps DIR/grab-0001.bmp ... (DIR\n"
    "                         '.'); the still pin sends a picture at each press of the\n"
    "                         camera's button, which grab presses for each\n"
    "  ext get ITEM | ext set ITEM VALUE\n"
    "                         an item of the private set (as for prop) through the\n"
    "                         ICameraExtension of orca2270.ax on the camera's capture filter\n"
    "                         (regsvr it first); failures show the HRESULT\n"
    "  sti list               the still-image devices of the running host (internal name,\n"
    "                         friendly name, port name, what the button starts) and the\n"
    "                         registered applications\n"
    "  sti register NAME COMMAND-LINE\n"
    "                         register an application that the host's still-image service\n"
    "                         starts when a camera's button is pressed: COMMAND-LINE is one\n"
    "                         operand, split into words without a shell ('...' and \"...\"\n"
    "                         group, \\ escapes), then /StiDevice:NAME /StiEvent:{GUID} follow\n"
    "  sti unregister NAME    remove it (a name that is not registered: exit code 1)\n"
    "\n"
    "An option's value follows it or is attached with '=' (--root=DIR, --frames=10); '--'\n"
    "ends the options: the words after it are the command and its operands.\n"
    "Numbers are decimal or 0x hexadecimal. Override files orca2270a.ini and orca2270b.ini in\n"
    "the root's windows/ folder change the default configuration written at installation.\n";

// Accepts only digits of the chosen base with nothing before or after them. Signs, spaces and
// trailing text are refused, and so is a value above `maximum` or one too large for unsigned.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned maximum) {
    int base = 10;
    // The prefix counts only when something follows it, so "0x" alone stays decimal: from_chars
    // then reads "0", stops at 'x', and the end check rejects it.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    // An empty operand, such as from "--chip=", is refused here.
    if (text.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    // from_chars takes no "0x" of its own, so "0x0x1" parses "0" in base 16 and is rejected by the
    // end check, while "0x1F" gives 31.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // Overflow shows as an error code, and a partly parsed word as `end` short of the text's end;
    // both fail like a value over `maximum`.
    if (error != std::errc() || end != text.data() + text.size() || value > maximum) {
        return std::nullopt;
    }
    return value;
}

// The sensor type follows the variant; a --sensor of another type is a contradiction.
static bool ApplyVariant(Arguments* arguments, bool sensorGiven, std::string* error) {
    // An unknown name fails with the message below, which lists the accepted variant names.
    const std::optional<unsigned> type = VariantSensorType(arguments->variant);
    if (!type) {
        *error = "unknown sensor variant " + Quoted(arguments->variant) +
                 " (R74, OV7635, R46, GC0305, or a sensor type's own name)";
        return false;
    }
    // sensorGiven is set only by an explicit --sensor, even one equal to the default 5. Without
    // one, the default type is simply replaced by the variant's.
    if (sensorGiven && *type != arguments->sensorType) {
        *error = "variant " + arguments->variant + " belongs to sensor type " +
                 std::to_string(*type) + ", not " + std::to_string(arguments->sensorType);
        return false;
    }
    // Overwrites any earlier sensor type; the check above guarantees an explicit --sensor already
    // held this same type.
    arguments->sensorType = static_cast<std::uint8_t>(*type);
    return true;
}

namespace {

// Stores the value of one of orcactl's own options; false (with `error` set) when it does not fit.
bool SetOptionValue(Arguments* arguments, std::string_view option, std::string_view value,
                    bool* sensorGiven, std::string* error) {
    // Stored unchecked; ApplyVariant validates it once the whole command line is read.
    if (option == "--variant") {
        arguments->variant = value;
        return true;
    }
    if (option == "--root") {
        // "--root=" gives an empty attached value, which would otherwise leave the default root in
        // force silently.
        if (value.empty()) {
            *error = "--root needs a folder";
            return false;
        }
        arguments->root = value;
        return true;
    }
    if (option == "--sensor") {
        // A bad value ends parsing with an error rather than keeping the default 5.
        const auto number = ParseNumber(value, 15);
        if (!number) {
            *error =
                "--sensor takes a sensor type from " + RangeText(0, 15) + ", not " + Quoted(value);
            return false;
        }
        arguments->sensorType = static_cast<std::uint8_t>(*number);
        *sensorGiven = true;
        return true;
    }
    if (option == "--time-scale") {
        const auto number = ParseNumber(value, kMaxTimeScale);
        // Zero fits ParseNumber's range but is refused here, since timeScale 0 stands for "not
        // given".
        if (!number || *number == 0) {
            *error = "--time-scale takes a factor from " + RangeText(1, kMaxTimeScale) + ", not " +
                     Quoted(value);
            return false;
        }
        arguments->timeScale = *number;
        return true;
    }
    // Only --chip reaches this point, because TakesValue admits just five options and the four
    // others return above. An option added to TakesValue without its own branch here would be
    // parsed as --chip.
    const auto number = ParseNumber(value, 255);  // --chip
    if (!number) {
        *error = "--chip takes a value from " + RangeText(0, 255) + ", not " + Quoted(value);
        return false;
    }
    arguments->chipId = static_cast<std::uint8_t>(*number);
    return true;
}

// Names the options that consume a value; this list and the branches of SetOptionValue must cover
// the same five options.
bool TakesValue(std::string_view option) {
    return option == "--root" || option == "--sensor" || option == "--chip" ||
           option == "--time-scale" || option == "--variant";
}

}  // namespace

// Errors are reported on the first bad word, and the partly filled Arguments is dropped.
std::optional<Arguments> ParseArguments(int argc, char** argv, std::string* error) {
    Arguments arguments;
    bool sensorGiven = false;
    // Index 0, the program name, is skipped.
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        // Everything after "--" is appended verbatim, so "orcactl -- reg read 7" and words
        // beginning with '-' reach the command unparsed.
        if (argument == "--") {
            // What follows are the command and its operands, even when they begin with '-'.
            arguments.command.insert(arguments.command.end(), argv + i + 1, argv + argc);
            break;
        }
        // --opt=value is --opt value.
        std::optional<std::string_view> attached;
        // Only words starting with "--" are split, and at the first '=': "--root=a=b" gives option
        // "--root" and value "a=b". A plain operand such as "Brightness=5", or a short option like
        // "-h=x", is left whole.
        if (const std::size_t equals = argument.find('=');
            argument.starts_with("--") && equals != std::string_view::npos) {
            // The attached value may be empty, as in "--sensor=", and is then checked like any
            // other value.
            attached = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        // Recognised anywhere, even after the command word, so no command can use --no-host as its
        // own option.
        if (argument == "--no-host") {
            if (attached) {
                *error = "--no-host takes no value";
                return std::nullopt;
            }
            arguments.noHost = true;
            continue;
        }
        // These are also taken after a command word: "stream --help" sets help while command keeps
        // "stream", so both can be seen together.
        if (argument == "-h" || argument == "--help" || argument == "--version") {
            if (attached) {
                *error = std::string(argument) + " takes no value";
                return std::nullopt;
            }
            (argument == "--version" ? arguments.version : arguments.help) = true;
            continue;
        }
        // Value options are also taken after the command word: "info --root DIR" sets the root, so
        // a command cannot have options of these names.
        if (TakesValue(argument)) {
            // A value option as the last word with no attached value has nothing to consume.
            if (!attached && i + 1 >= argc) {
                *error = std::string(argument) + " needs a value";
                return std::nullopt;
            }
            // The next word is taken as the value even if it begins with '-': "--root --no-host"
            // makes the root "--no-host".
            const std::string_view value = attached ? *attached : std::string_view(argv[++i]);
            if (!SetOptionValue(&arguments, argument, value, &sensorGiven, error)) {
                return std::nullopt;
            }
            continue;
        }
        // A lone "-" has size 1 and falls through to the operands, so "--out -" reaches the
        // command intact.
        if (argument.size() > 1 && argument[0] == '-') {
            // With no command word yet, nothing could claim this option, so it is refused. After
            // the command word the same option is passed on.
            if (arguments.command.empty()) {
                *error = "unknown option " + Quoted(argument) + " (see orcactl --help)";
                return std::nullopt;
            }
            // The command's own option, handed on as --opt value.
            arguments.command.emplace_back(argument);
            // Splits an attached value into its own word, so the command sees "--frames=10"
            // exactly as "--frames 10".
            if (attached) {
                arguments.command.emplace_back(*attached);
            }
            continue;
        }
        // Command names and operands keep their order; the first such word makes later unknown
        // options the command's own.
        arguments.command.emplace_back(argv[i]);
    }
    // Runs after all words are read, so "--variant X --sensor N" and "--sensor N --variant X"
    // behave alike.
    if (!arguments.variant.empty() && !ApplyVariant(&arguments, sensorGiven, error)) {
        return std::nullopt;
    }
    return arguments;
}

}  // namespace orcactl
