// The built-in tools, one row each. Every text in a description is what the model reads,
// character for character.
#include "tools/registry/tool_table.hpp"

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tools/files/file_tools.hpp"
#include "tools/registry/arms.hpp"
#include "tools/registry/questions.hpp"

namespace tavrin::tools {

namespace {

// The smallest schema of one argument. Callers add further members ("items", "enum", "default") to
// the returned object afterwards.
Json prop(std::string_view type, std::string_view description)
{
    // A braced list whose elements are all pairs starting with a string becomes a JSON object, not
    // an array of arrays.
    return Json{{"type", type}, {"description", description}};
}

// One argument of a tool: its key under "properties" and the schema stored there.
struct Param {
    std::string name;
    Json schema;
};

// Whether a schema has a "required" member at all. With listed it is written even when no name is
// given, as an empty array; with absent it is left out. The model sees the difference, so the two
// are not interchangeable for tools without mandatory arguments.
enum class Required { absent, listed };

// Wraps the arguments into the object schema of a whole call, or of a nested object as in
// edit_file. The names in required are not compared with params, so a misspelt one would be
// published as it stands. With Required::absent the list is ignored.
Json object_schema(std::vector<Param> params, Required mode, std::vector<std::string> required = {})
{
    // Made an object explicitly: with no params the loop adds nothing, and a default Json would
    // stay null where a schema needs {}.
    Json properties = Json::object();
    // params was taken by value, so its schemas can be moved out. A name given twice would keep
    // only the later schema.
    for (auto& p : params)
        properties[p.name] = std::move(p.schema);
    Json out{{"type", "object"}, {"properties", std::move(properties)}};
    if (mode == Required::listed)
        out["required"] = required;
    // Sorting last lets the rows list their arguments in any order that reads well. For no params
    // and Required::listed the result is {"properties": {}, "required": [], "type": "object"}.
    return sorted_keys(out);
}

// An array argument whose elements must be strings, as used for key names and launch arguments.
Json string_array_items(std::string_view description)
{
    Json p = prop("array", description);
    p["items"] = Json{{"type", "string"}};
    return p;
}

// Limits an argument to the given values, listed in the order written here. It takes the schema by
// value and returns it, so it can be wrapped around a prop() call inside a row.
Json with_enum(Json p, std::vector<std::string> values)
{
    p["enum"] = values;
    return p;
}

// Adjacent literals are joined with nothing between them: a line break appears only where "\n" is
// written, and a wrapped sentence needs its trailing space or two words run together. The actions
// named here are the same 18 as in the "enum" of the desktop_browser row; change both together.
constexpr const char* browser_description =
    "Control the active browser window with common actions. Use this instead of chaining "
    "desktop_key/desktop_type/desktop_click manually. Keyboard/OCR actions work in any browser. CDP actions "
    "require Chrome running with --remote-debugging-port=9222.\n"
    "\n"
    "Keyboard/OCR actions:\n"
    "- navigate: Go to a URL (Ctrl+L, type url, Enter, then screenshot+OCR)\n"
    "- click_text: Find visible text on the page via OCR and click its center\n"
    "- find_and_click: Ctrl+F to search for text, then click the first match\n"
    "- new_tab: Open a new browser tab (Ctrl+T)\n"
    "- close_tab: Close the current tab (Ctrl+W)\n"
    "- refresh: Reload the page (F5)\n"
    "- go_back: Navigate back (Alt+Left)\n"
    "- go_forward: Navigate forward (Alt+Right)\n"
    "- scroll_down / scroll_up: Scroll the page (PageDown/PageUp)\n"
    "- read_page: Take a screenshot and run OCR to read page content\n"
    "- hover: Move mouse to (x,y) without clicking, then screenshot+OCR\n"
    "- hover_text: Find text via OCR, move mouse to it, screenshot\n"
    "\n"
    "CDP actions (Chrome DevTools Protocol — precise DOM-level ops):\n"
    "- cdp_navigate: Navigate via CDP Page.navigate (reliable on SPAs)\n"
    "- cdp_click: Click an element by CSS selector (e.g. 'button.ant-btn-primary'). Works on React/Angular/Vue SPAs "
    "where coordinate clicks fail.\n"
    "- cdp_read_page: Get full page text via document.body.innerText. More accurate than OCR for reading content.\n"
    "- cdp_evaluate: Execute arbitrary JavaScript in the page and return result.\n"
    "- cdp_type: Focus an element by selector and type text into it.";

using R = Required;

// In enumerator order: a kind's row is found by its value.
constexpr ToolRecord records[] = {
    {ToolKind::list_directory, WorkDir::carried, Consent::outside_read, AllowRuleOn::path, nullptr, list_directory,
     []() -> ToolDescription {
         // A Json value cannot be part of a constexpr table, so each row holds a captureless
         // lambda that builds its text and schema when called. The path is optional here, so
         // "required" is left out altogether.
         return {"List files and directories in a given path. Shows file sizes and types. Use this to explore the "
                 "project structure before reading or editing files. Dot-directories such as .agents are included.",
                 object_schema({{"path",
                                 prop("string", "Path to list, relative to working directory. Defaults to root.")}},
                               R::absent)};
     }},
    {ToolKind::read_file, WorkDir::carried, Consent::outside_read, AllowRuleOn::path, nullptr, read_file,
     []() -> ToolDescription {
         // The policy columns are those of list_directory, but the path is mandatory, as there is
         // no default file to fall back on.
         return {"Read the contents of a file. Returns the file content with line numbers. Use this before editing any "
                 "file to understand its current state.",
                 object_schema({{"path", prop("string", "Path to the file, relative to the working directory")}},
                               R::listed, {"path"})};
     }},
    {ToolKind::write_file, WorkDir::carried, Consent::unless_covered, AllowRuleOn::target, ask_write_file, write_file,
     []() -> ToolDescription {
         // ask_write_file resolves the path against the entry's work directory, so this row has to
         // carry one; with an empty directory the question would show the path just as the model
         // wrote it. The question names the target only, not the content.
         return {
             "Write content to a file under the working directory, creating parent directories if needed. Path must "
             "be relative (never absolute or outside the workdir). Existing files will be overwritten. Requires "
             "user confirmation.",
             object_schema({{"path", prop("string", "Path relative to the working directory (e.g. src/main.rs)")},
                            {"content", prop("string", "Content to write to the file")}},
                           R::listed, {"path", "content"})};
     }},
    {ToolKind::edit_file, WorkDir::carried, Consent::unless_covered, AllowRuleOn::target, ask_edit_file, edit_file,
     []() -> ToolDescription {
         // Each edit is an object with a schema of its own. Going through object_schema gives it a
         // "required" list too, so both texts are mandatory in every element and not just the
         // array as a whole.
         Json item = object_schema({{"old_text", prop("string", "The exact text to find and replace")},
                                    {"new_text", prop("string", "The text to replace it with")}},
                                   R::listed, {"old_text", "new_text"});
         // prop() covers only type and description, so the element schema is attached as "items"
         // in a second step.
         Json edits = prop("array", "List of edit operations to apply sequentially");
         edits["items"] = std::move(item);
         // ask_edit_file reads the "path" and "edits" arguments by these names and shows the
         // number of array elements: two edits give "(2 change(s))", a missing array gives 0. A
         // renamed argument has to be renamed there as well.
         return {"Make targeted edits to a file by replacing specific text. Each edit specifies old_text (to find) and "
                 "new_text (replacement). Prefer this over write_file for surgical changes — it's safer and preserves "
                 "the rest of the file unchanged. Requires user confirmation.",
                 object_schema({{"path", prop("string", "Path to the file, relative to the working directory")},
                                {"edits", std::move(edits)}},
                               R::listed, {"path", "edits"})};
     }},
    {ToolKind::run_command, WorkDir::carried, Consent::unless_covered, AllowRuleOn::command, ask_run_command,
     run_command,
     []() -> ToolDescription {
         // The question depends on "command" and "input" under exactly these names:
         // ask_run_command puts the input first when there is some and treats an empty string as
         // none, so {"command": "ls", "input": ""} is asked as "Run command: ls". The timeout's
         // limit and default are given to the model as text only; the schema has no "maximum" or
         // "default" member, so these words must follow the arm if its values change.
         return {"Run a shell command in the working directory. Returns stdout and stderr. Supports optional stdin "
                 "input, custom timeout, and streaming progress output. Use for: building, testing, git operations, "
                 "installing dependencies, long-running tasks.",
                 object_schema({{"command", prop("string", "The shell command to execute")},
                                {"timeout_secs",
                                 prop("integer", "Optional timeout in seconds (max 3600). Defaults to 120.")},
                                {"input", prop("string", "Optional stdin to pipe to the command")},
                                {"stream",
                                 prop("boolean", "If true, return partial output every ~2s while command runs. Default "
                                                 "false (return only final output).")}},
                               R::listed, {"command"})};
     }},
    {ToolKind::search_code, WorkDir::carried, Consent::outside_read, AllowRuleOn::path, nullptr, search_code,
     []() -> ToolDescription {
         // Only the pattern is mandatory. The path narrows the search, and the row shares its
         // policy columns with list_directory and read_file, the other rows that may ask about an
         // outside read.
         return {"Search for a pattern in source files. Returns matching lines with file paths and line numbers. Use "
                 "this to find function definitions, usages, or error patterns.",
                 object_schema({{"pattern", prop("string", "The substring or regex pattern to search for")},
                                {"path",
                                 prop("string", "Optional subdirectory to search in, relative to working directory")}},
                               R::listed, {"pattern"})};
     }},
    {ToolKind::git_status, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr, git_status,
     []() -> ToolDescription {
         // The empty braces are an empty params list. With R::absent the schema has no "required"
         // member, unlike the argument-free undo_last_edit, which publishes an empty list.
         return {"Show the current git status including branch, staged/unstaged changes, and recent commits. Prefer "
                 "this (then git_diff) before reading many files when reviewing changes.",
                 object_schema({}, R::absent)};
     }},
    {ToolKind::git_diff, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr, git_diff,
     []() -> ToolDescription {
         // Both arguments are optional, so {} is a complete call by this schema.
         return {"Show git diff for the working tree (and optionally staged). Use after git_status when reviewing or "
                 "explaining changes. Prefer this over reading many unrelated files.",
                 object_schema({{"path", prop("string", "Optional path relative to repo root to scope the diff")},
                                {"staged",
                                 prop("boolean", "If true, show staged diff only (--cached). Default false.")}},
                               R::absent)};
     }},
    {ToolKind::web_fetch, WorkDir::none, Consent::never, AllowRuleOn::nothing, nullptr, web_fetch,
     []() -> ToolDescription {
         // Header names are not known beforehand, so they cannot be listed as properties.
         // "additionalProperties" constrains the values instead: {"Accept": "text/html"} fits the
         // schema, {"Accept": 1} does not.
         Json headers = prop("object", "Optional HTTP headers to include in the request");
         headers["additionalProperties"] = Json{{"type", "string"}};
         // WorkDir::none makes builtin_entry store an empty path for this kind, so the arm must
         // not count on a work directory.
         return {"Fetch content from a URL. Returns the response body as text. Use for reading documentation, API "
                 "responses, or web pages. Respects timeouts and size limits.",
                 object_schema({{"url", prop("string", "The URL to fetch (must start with http:// or https://)")},
                                {"headers", std::move(headers)}},
                               R::listed, {"url"})};
     }},
    {ToolKind::find_path, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr, find_path,
     []() -> ToolDescription {
         // The offset counts paths, not pages: with 50 per page, as the text below says, the
         // second page starts at offset 50.
         Json offset = prop("integer", "Optional starting position for paginated results (0-based). Default: 0");
         // Stored as a JSON number, matching the "integer" type. It tells the model the default
         // but fills in nothing by itself.
         offset["default"] = 0;
         return {
             "Find file paths matching a glob pattern. Returns sorted file paths (paginated, 50 per page). Use this "
             "to locate files by name patterns like **/*.rs or src/**/*.ts. Supports ** for recursive matching. "
             "Skips build artifacts and dependency directories automatically.",
             object_schema({{"glob", prop("string", "A glob pattern to match against file paths. Supports ** for "
                                                    "recursive matching. Examples: **/*.rs, src/**/*.ts, *.toml")},
                            {"offset", std::move(offset)}},
                           R::listed, {"glob"})};
     }},
    {ToolKind::create_directory, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr, create_directory,
     []() -> ToolDescription {
         // Consent::never goes with a null question; rows_complete() would stop the build if a
         // question were set here.
         return {"Create a new directory (and any missing parent directories). Returns success or error if the path "
                 "already exists or creation fails.",
                 object_schema({{"path",
                                 prop("string", "Path to the new directory, relative to the working directory")}},
                               R::listed, {"path"})};
     }},
    {ToolKind::delete_path, WorkDir::carried, Consent::always, AllowRuleOn::nothing, ask_delete_path, delete_path,
     []() -> ToolDescription {
         // Consent::always together with AllowRuleOn::nothing: no argument is named for an allow
         // rule to match. Its question resolves the path with LinkMode::keep_last, where
         // write_file and edit_file use follow_last, because deleting acts on a link itself and
         // not on what it leads to.
         return {"Delete a file or directory (recursively). Directories are deleted with all contents. Requires user "
                 "confirmation. Use with caution — this is irreversible.",
                 object_schema({{"path", prop("string", "Path to the file or directory to delete, relative to the "
                                                        "working directory")}},
                               R::listed, {"path"})};
     }},
    {ToolKind::copy_path, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr, copy_path,
     []() -> ToolDescription {
         return {"Copy a file or directory to a new location. Directory contents are copied recursively. If moving "
                 "(source and destination are on the same filesystem), specify the move parameter.",
                 object_schema({{"source_path",
                                 prop("string", "Source file or directory path, relative to working directory")},
                                {"destination_path",
                                 prop("string", "Destination path, relative to working directory")}},
                               R::listed, {"source_path", "destination_path"})};
     }},
    {ToolKind::undo_last_edit, WorkDir::none, Consent::never, AllowRuleOn::nothing, nullptr, undo_last_edit,
     []() -> ToolDescription {
         // R::listed without names publishes "required": []. The tool takes no path: the model
         // cannot choose which operation is undone, only that the latest one is.
         return {"Undo the most recent file operation (write, edit, or delete). Restores the file to its previous "
                 "state. Use this when you made a mistake and want to revert it.",
                 object_schema({}, R::listed)};
     }},
    {ToolKind::redo_last_edit, WorkDir::none, Consent::never, AllowRuleOn::nothing, nullptr, redo_last_edit,
     []() -> ToolDescription {
         // Takes the same empty argument object as undo_last_edit, the tool its text refers to;
         // keep the name in that text in step with the enumerator.
         return {"Redo the most recently undone file operation. Reapplies the change that was undone by "
                 "undo_last_edit.",
                 object_schema({}, R::listed)};
     }},
    {ToolKind::desktop_screenshot, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr,
     desktop_screenshot_arm,
     []() -> ToolDescription {
         // The only desktop_* row that carries the work directory. The "required" list is present
         // but empty, so "ocr" may be left out.
         return {"Capture a screenshot of the entire desktop and save as a BMP file. Set ocr=true to extract readable "
                 "text from the screenshot (useful for understanding browser/terminal content without seeing the "
                 "image).",
                 object_schema({{"ocr",
                                 prop("boolean", "If true, run OCR to extract visible text from the screenshot")}},
                               R::listed)};
     }},
    {ToolKind::desktop_click, WorkDir::none, Consent::always, AllowRuleOn::nothing, ask_desktop_click,
     desktop_click_arm,
     []() -> ToolDescription {
         // ask_desktop_click reads "x" and "y" by these names, so {"x": 10, "y": 5} is asked as
         // "Click desktop at (10, 5)". Both are mandatory, while the button may be omitted and its
         // default is told to the model only in words.
         return {
             "Move the mouse cursor to (x, y) screen coordinates and click. Coordinates are absolute pixels from the "
             "top-left of the primary monitor. Use after desktop_window_list to click on a specific window. "
             "Default button: left.",
             object_schema({{"x", prop("integer", "X coordinate in screen pixels")},
                            {"y", prop("integer", "Y coordinate in screen pixels")},
                            {"button",
                             with_enum(prop("string", "Mouse button, defaults to left"), {"left", "right", "middle"})}},
                           R::listed, {"x", "y"})};
     }},
    {ToolKind::desktop_type, WorkDir::none, Consent::always, AllowRuleOn::nothing, ask_desktop_type, desktop_type_arm,
     []() -> ToolDescription {
         // The question shows at most the first 40 characters on one line, followed by "..." when
         // the text is longer. The 500 characters mentioned here are advice to the model and not a
         // "maxLength" in the schema.
         return {"Type a string of text by simulating keyboard input. The text is sent to whichever window currently "
                 "has focus. Use desktop_window_list to find and focus the target window first, then use desktop_click "
                 "to focus it before typing. Supports ASCII characters and common symbols.",
                 object_schema({{"text", prop("string", "The text to type. Keep it reasonably short (< 500 chars).")}},
                               R::listed, {"text"})};
     }},
    {ToolKind::desktop_key, WorkDir::none, Consent::always, AllowRuleOn::nothing, nullptr, desktop_key_arm,
     []() -> ToolDescription {
         // This row asks under Consent::always but has no question function, which rows_complete()
         // permits: it only rejects a question on rows that cannot use one. The order of the array
         // carries meaning, since all keys but the last are held: ['ctrl', 'l'] is not the same as
         // ['l', 'ctrl'].
         return {"Send a keyboard shortcut (key combination with modifiers). Supports: ctrl, alt, shift, win as "
                 "modifiers plus any named key (enter, tab, escape, space, backspace, delete, home, end, pageup, "
                 "pagedown, left, up, right, down, f1-f12, a-z, 0-9). Examples: ['ctrl','l'] for Ctrl+L, ['alt','tab'] "
                 "for Alt+Tab, ['ctrl','shift','escape'] for Ctrl+Shift+Esc. Use after desktop_window_list to find and "
                 "focus the target window.",
                 object_schema({{"keys", string_array_items("Ordered list of key names. All but the last are held as "
                                                            "modifiers; the last key is pressed and released.")}},
                               R::listed, {"keys"})};
     }},
    {ToolKind::desktop_scroll, WorkDir::none, Consent::always, AllowRuleOn::nothing, nullptr, desktop_scroll_arm,
     []() -> ToolDescription {
         // The sign gives the direction, so 3 scrolls down and -3 scrolls up. The range of 20
         // either way is stated in the text alone, with no "minimum" or "maximum" in the schema.
         return {
             "Scroll the mouse wheel at the current cursor position. Use a positive amount to scroll down, negative "
             "to scroll up. Each unit is roughly one 'notch' of the wheel (one line). Useful for scrolling through "
             "long pages after taking a screenshot.",
             object_schema({{"amount", prop("integer", "Number of scroll notches. Positive = down, negative = up. "
                                                       "Max ±20.")}},
                           R::listed, {"amount"})};
     }},
    {ToolKind::desktop_hover, WorkDir::none, Consent::always, AllowRuleOn::nothing, nullptr, desktop_hover_arm,
     []() -> ToolDescription {
         // Takes the same mandatory pair as desktop_click but no button, and has no question text
         // of its own although it is under Consent::always.
         return {
             "Move the mouse cursor to (x, y) on screen WITHOUT clicking. Use this to reveal hover-triggered UI "
             "elements like tooltips, dropdown menus, or hidden buttons. After hovering, use desktop_screenshot "
             "with ocr=true to see what appeared. Combine with desktop_click afterwards to click revealed elements.",
             object_schema({{"x", prop("integer", "X screen coordinate to move the mouse to")},
                            {"y", prop("integer", "Y screen coordinate to move the mouse to")}},
                           R::listed, {"x", "y"})};
     }},
    {ToolKind::desktop_window_list, WorkDir::none, Consent::never, AllowRuleOn::nothing, nullptr,
     desktop_window_list_arm,
     []() -> ToolDescription {
         // Publishes an empty "required" list, as the other argument-free desktop and undo rows
         // do.
         return {"List all visible top-level windows on the desktop. Returns window title, position (x, y), size (w, "
                 "h), class name, and window ID. Use this to find target windows before clicking or typing into them, "
                 "or to identify windows that need to be minimized/closed with desktop_window_action.",
                 object_schema({}, R::listed)};
     }},
    {ToolKind::desktop_window_action, WorkDir::none, Consent::never, AllowRuleOn::nothing, nullptr,
     desktop_window_action_arm,
     []() -> ToolDescription {
         // The quoted actions in the text and the five "enum" values have to stay the same set:
         // the text explains what each does, the enum is what the schema accepts.
         return {"Perform an action on windows found by partial title match (case-insensitive; applies to ALL matching "
                 "windows for close, first match for other actions). Actions: 'minimize' (hide to taskbar), 'close' "
                 "(send close signal to all matches and verify they closed; if a modal dialog like an unsaved-changes "
                 "prompt blocks the close, the tool reports the dialog title — you must then dismiss the dialog "
                 "(screenshot + click or keyboard, e.g. choose 不保存) and retry close), 'restore' (bring back from "
                 "minimized), 'maximize' (full screen), 'focus' (bring to foreground). Use this to clear overlapping "
                 "windows before taking screenshots, or to bring a target window to the front for interaction.",
                 object_schema({{"title",
                                 prop("string", "Partial window title to match (case-insensitive). First match wins.")},
                                {"action", with_enum(prop("string", "Action to perform on the matched window"),
                                                     {"minimize", "close", "restore", "maximize", "focus"})}},
                               R::listed, {"title", "action"})};
     }},
    {ToolKind::desktop_browser, WorkDir::none, Consent::always, AllowRuleOn::nothing, nullptr, desktop_browser_arm,
     []() -> ToolDescription {
         // Only "action" is mandatory, because which other arguments matter depends on its value.
         // This flat schema does not express that "cdp_click" goes with "selector" or "navigate"
         // with "url"; the model learns it from the argument descriptions, so a new action needs
         // its name added to those as well as to the enum.
         return {browser_description,
                 object_schema({{"action", with_enum(prop("string", "Browser action to perform"),
                                                     {"navigate", "click_text", "find_and_click", "new_tab",
                                                      "close_tab", "refresh", "go_back", "go_forward", "scroll_down",
                                                      "scroll_up", "read_page", "hover", "hover_text", "cdp_navigate",
                                                      "cdp_click", "cdp_read_page", "cdp_evaluate", "cdp_type"})},
                                {"url", prop("string", "URL for 'navigate' or 'cdp_navigate' action")},
                                {"text", prop("string", "Text to find and click (for 'click_text', 'find_and_click', "
                                                        "'hover_text'), or text to type (for 'cdp_type')")},
                                {"selector",
                                 prop("string", "CSS selector for 'cdp_click' (e.g. 'button.submit', '#login-btn') "
                                                "or 'cdp_type' (target input element)")},
                                {"js", prop("string", "JavaScript expression to evaluate (for 'cdp_evaluate')")},
                                {"x", prop("integer", "X coordinate for 'hover' action")},
                                {"y", prop("integer", "Y coordinate for 'hover' action")}},
                               R::listed, {"action"})};
     }},
    {ToolKind::desktop_app_launch, WorkDir::none, Consent::always, AllowRuleOn::nothing, ask_desktop_app_launch,
     desktop_app_launch_arm,
     []() -> ToolDescription {
         // ask_desktop_app_launch joins the string elements of "args" with spaces and uses the
         // shorter question when nothing is left: app "notepad" with ["a.txt"] is asked as "Launch
         // application: notepad a.txt".
         return {"Launch a Windows application by executable name or full path. Common names: excel, notepad, calc, "
                 "mspaint, cmd. Pass optional command-line arguments via args.",
                 object_schema({{"app", prop("string", "Executable name (e.g. excel, notepad) or full path")},
                                {"args", string_array_items("Optional command-line arguments to pass to the app")}},
                               R::listed, {"app"})};
     }},
    {ToolKind::save_skill, WorkDir::carried, Consent::never, AllowRuleOn::nothing, nullptr, save_skill,
     []() -> ToolDescription {
         // All three texts are mandatory. The name serves as a directory name and the title as
         // display text, so the two are separate arguments.
         return {"Save the current session's desktop automation steps as a reusable Skill. Only includes successful "
                 "desktop_* tool calls from the latest session.",
                 object_schema({{"name", prop("string", "Skill slug (directory name), e.g. excel-report")},
                                {"title", prop("string", "Display name, e.g. Excel report generation")},
                                {"description", prop("string", "One-line description of what this skill does")}},
                               R::listed, {"name", "title", "description"})};
     }},
};

// Checks the table while compiling and gives false at the first row that breaks a rule. It looks
// only at rows that exist, so a missing last row is caught by the separate size assertion below.
constexpr bool rows_complete()
{
    for (size_t i = 0; i < std::size(records); ++i) {
        const auto& row = records[i];
        // Row i must describe kind i, because tool_record finds rows by index alone. If the rows
        // of git_status (6) and git_diff (7) were swapped, i = 6 would meet git_diff and the build
        // would fail. The same test rules out a kind listed twice.
        if (row.kind != static_cast<ToolKind>(i) || !row.arm || !row.describe)
            return false;
        // A kind that never asks, or asks only about an outside read, has no question.
        if (row.question && (row.consent == Consent::never || row.consent == Consent::outside_read))
            return false;
    }
    // The question rule works one way: a question on a row that never uses it is rejected, but a
    // row that asks without one, such as desktop_key, passes.
    return true;
}

// Together with the order check this gives every enumerator a row, so a kind added to the list
// without one here does not compile.
static_assert(std::size(records) == tool_kind_count, "one row per tool kind");
static_assert(rows_complete(),
              "rows in kind order, each with an arm and a description, a question only where it may ask");

} // namespace

// Returns a reference into the constant table, valid for the whole run of the program. The kind
// must be one of the enumerators: the index is not checked, so a value cast from an unchecked
// number would read past the table.
const ToolRecord& tool_record(ToolKind kind)
{
    return records[static_cast<size_t>(kind)];
}

} // namespace tavrin::tools
