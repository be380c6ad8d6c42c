// The Add_strategy_Trekline module: anchored insertion into the host's page
// and script, removal of marked blocks, and the import-time installer that
// adds Trekline's menu entry, option menus and show/hide script.
#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/line_edit.hpp"
#include "core/text_form.hpp"
#include "pyobj.hpp"

namespace {

using line_edit::Placement;
using pyobj::check;
using pyobj::check_int;
using pyobj::Error;
using pyobj::Ref;
using pyobj::call_method;

// ---- The texts the installer adds, and the host lines they go after ----

struct SnippetLine {
    int leading;  // blanks before the text
    std::string_view text;
    int trailing;  // blanks after it
};

// A line break, then each line with its blanks and its own line break.
std::string snippet(std::initializer_list<SnippetLine> lines) {
    std::string s = "\n";
    for (const SnippetLine& l : lines) {
        s.append(static_cast<std::size_t>(l.leading), ' ');
        s.append(l.text);
        s.append(static_cast<std::size_t>(l.trailing), ' ');
        s += '\n';
    }
    return s;
}

// The strategy-menu entry.
const std::string code1 = snippet({
    {44, R"(<option value="Trekline">Trekline</option>)", 0},
});

// The two option menus. It stops inside the betting container: the host's
// line copied after it closes that container.
const std::string code2 = snippet({
    {36, R"(<div id="option_menu_trekline_rounds_container" class="hidden">)", 0},
    {40, R"(<select id="option_menu_trekline_rounds" name="option_menu_trekline_rounds" >)", 0},
    {44, R"(<option value="" disabled selected>The round's length:</option>)", 0},
    {44, R"(<option value="5">5</option>)", 0},
    {44, R"(<option value="10">10</option>)", 0},
    {40, R"(</select>)", 1},
    {36, R"(</div>)", 0},
    {0, "", 0},
    {36, R"(<div id="option_menu_trekline_betting_container" class="hidden">)", 0},
    {40, R"(<select id="option_menu_trekline_betting" name="option_menu_trekline_betting" >)", 0},
    {44, R"(<option value="" disabled selected>Betting option:</option>)", 0},
    {44, R"(<option value="Follow the winning dozen">Follow the winning dozen</option>)", 0},
    {44, R"(<option value="Follow the second to last winning dozen">Follow the second to last winning dozen</option>)", 0},
    {40, R"(</select>)", 4},
});

// The set-up call of the show/hide function.
const std::string code3 = snippet({
    {0, "toggleTreklineOptions();", 0},
});

// The show/hide function. It stops inside its else-branch, listener call and
// function: the host's three closing lines copied after it close them.
const std::string code4 = snippet({
    {0, "function toggleTreklineOptions() {", 0},
    {4, "var strategyDropdown = document.getElementById('option_menu_strategy');", 0},
    {4, "var treklineRoundsOptions = document.getElementById('option_menu_trekline_rounds_container');", 1},
    {4, "var treklineRoundsMenu = document.getElementById('option_menu_trekline_rounds');", 1},
    {4, "var treklineBettingOptions = document.getElementById('option_menu_trekline_betting_container');", 1},
    {4, "var treklineBettingMenu = document.getElementById('option_menu_trekline_betting');", 1},
    {0, "", 0},
    {4, "// Event listener for strategy selection", 0},
    {4, "strategyDropdown.addEventListener('change', function () {", 0},
    {8, "if (this.value === 'Trekline') {", 0},
    {12, "treklineRoundsOptions.classList.remove('hidden');", 1},
    {12, "treklineRoundsMenu.setAttribute('required', 'required');", 0},
    {12, "treklineBettingOptions.classList.remove('hidden');", 1},
    {12, "treklineBettingMenu.setAttribute('required', 'required');", 0},
    {8, "} else {", 0},
    {12, "treklineRoundsOptions.classList.add('hidden');", 1},
    {12, "treklineRoundsMenu.removeAttribute('required');", 1},
    {12, R"(treklineRoundsMenu.value = "";)", 1},
    {12, "treklineBettingOptions.classList.add('hidden');", 1},
    {12, "treklineBettingMenu.removeAttribute('required');", 1},
    {12, R"(treklineBettingMenu.value = "";)", 1},
});

// The host's Grand Keystone entry: its blank before the line break is part of it.
const std::string anchor1 = R"(<option value="Grand Keystone">Grand Keystone</option> )";
const std::string anchor2 = std::string(40, ' ') +
    R"(<input type="number" id="pocketQuest_center_input" name="pocketQuest_center" placeholder="Enter a pocket" min="1" max="36">)";
const std::string anchor3 = "toggleQuadrantsOptions();";
const std::string anchor4 = R"(pocketSeekInput.value = "";)";

// ---- Texts between the interpreter and the line editing ----

// UTF-8 for the line editing. Lone surrogates pass through so that any text
// the caller hands in comes back unchanged; substring tests on UTF-8 match
// those on the characters.
std::string utf8_of(PyObject* text) {
    Ref bytes = check(PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass"));
    char* data = nullptr;
    Py_ssize_t size = 0;
    check_int(PyBytes_AsStringAndSize(bytes.get(), &data, &size));
    return std::string(data, static_cast<std::size_t>(size));
}

Ref text_of(std::string_view utf8) {
    return check(PyUnicode_Decode(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "utf-8",
                                  "surrogatepass"));
}

[[noreturn]] void raise_not_text(const char* message, PyObject* value) {
    Ref name = check(PyType_GetName(Py_TYPE(value)));
    PyErr_Format(PyExc_TypeError, "%s, not %U", message, name.get());
    throw Error{};
}

// ---- Text files, through the interpreter's own open() ----

void close_file(PyObject* file) { call_method(file, "close", {}); }

// A path as text, so the temporary file's name can be built beside it.
Ref path_text(PyObject* file_path) {
    Ref path = pyobj::call_stdlib("os", "fspath", {file_path});
    if (PyBytes_Check(path.get())) path = pyobj::call_stdlib("os", "fsdecode", {path.get()});
    return path;
}

struct TextFile {
    Ref bytes;             // what was read, to put back should a write fail
    std::string content;   // UTF-8, each line with its own line end
    Ref encoding;          // the codec it was decoded with
    std::string bom;       // the byte order mark it began with, if any
    std::string line_end;  // what an inserted line ends with: the first line's
};

std::string_view bytes_view(PyObject* data) {
    char* bytes = nullptr;
    Py_ssize_t size = 0;
    check_int(PyBytes_AsStringAndSize(data, &bytes, &size));
    return std::string_view(bytes, static_cast<std::size_t>(size));
}

Ref read_bytes(PyObject* path) {
    Ref mode = pyobj::str("rb");
    Ref file = pyobj::call_stdlib("builtins", "open", {path, mode.get()});
    Ref data = pyobj::cleaning_up([&] { return call_method(file.get(), "read", {}); },
                                  [&] { close_file(file.get()); });
    close_file(file.get());
    if (!PyBytes_Check(data.get())) raise_not_text("read() should return bytes", data.get());
    return data;
}

// The text that `codec` reads from `bytes`, provided that it writes the
// very same bytes back: a codec that reads two byte sequences as one
// character would change the page's untouched bytes. Empty, with the
// failure set, when it does not; another error travels on.
Ref decoded_exactly(std::string_view bytes, PyObject* codec) {
    const std::string name = utf8_of(codec);
    Ref text = Ref::steal(PyUnicode_Decode(bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                           name.c_str(), "strict"));
    if (!text) return text;
    Ref back = Ref::steal(PyUnicode_AsEncodedString(text.get(), name.c_str(), "strict"));
    if (!back) return back;
    if (!PyBytes_Check(back.get()) || bytes_view(back.get()) != bytes) {
        PyErr_Format(PyExc_UnicodeError, "'%U' does not give back the bytes it read", codec);
        return Ref();
    }
    return text;
}

// The file in the encoding its own bytes say: a byte order mark; else the
// charset a <meta> declares, if browsers know that label; UTF-8; then the
// locale's encoding: the first that decodes every byte and writes them back
// the same. The host's page says UTF-8, and a Western Windows locale would
// misread it. When none does, the last one's error is raised.
TextFile read_text(PyObject* path) {
    TextFile result;
    result.bytes = read_bytes(path);
    const std::string_view bytes = bytes_view(result.bytes.get());
    pyobj::Refs codecs;
    std::size_t skip = 0;
    if (auto bom = text_form::bom_of(bytes)) {
        codecs.push_back(pyobj::str(bom->encoding));
        skip = bom->size;
        result.bom = std::string(bytes.substr(0, skip));
    } else {
        if (auto label = text_form::declared_charset(bytes)) {
            if (auto codec = text_form::codec_for_label(*label)) codecs.push_back(pyobj::str(*codec));
        }
        codecs.push_back(pyobj::str("utf-8"));
        Ref no = Ref::borrow(Py_False);
        codecs.push_back(pyobj::call_stdlib("locale", "getpreferredencoding", {no.get()}));
    }
    Ref failure;
    Ref text;
    for (std::size_t i = 0; i < codecs.size(); ++i) {
        PyObject* codec = codecs[i];
        text = decoded_exactly(bytes.substr(skip), codec);
        if (text) {
            result.encoding = Ref::borrow(codec);
            break;
        }
        // The locale may name no codec at all.
        if (!PyErr_ExceptionMatches(PyExc_UnicodeError) &&
            !PyErr_ExceptionMatches(PyExc_LookupError)) {
            throw Error{};
        }
        failure = Ref::steal(PyErr_GetRaisedException());
    }
    if (!text) {
        PyErr_SetRaisedException(failure.release());
        throw Error{};
    }
    result.content = utf8_of(text.get());
    result.line_end = std::string(text_form::line_end_of(result.content));
    return result;
}

// `content` as the file had its text: its encoding and mark. An insertion
// the encoding cannot hold fails here, before any write.
Ref encoded(const TextFile& file, std::string_view content) {
    Ref text = text_of(content);
    const std::string name = utf8_of(file.encoding.get());
    Ref body = check(PyUnicode_AsEncodedString(text.get(), name.c_str(), "strict"));
    if (!PyBytes_Check(body.get())) raise_not_text("the encoder should return bytes", body.get());
    if (file.bom.empty()) return body;
    std::string all = file.bom;
    all.append(bytes_view(body.get()));
    return check(PyBytes_FromStringAndSize(all.data(), static_cast<Py_ssize_t>(all.size())));
}

// Writes `data` through a file object that open() makes of `target` (a
// path, or a descriptor it takes over), on disk before it returns.
void write_through(PyObject* os, PyObject* target, PyObject* data, bool owns_descriptor) {
    Ref mode = pyobj::str("wb");
    Ref file = pyobj::cleaning_up(
        [&] { return pyobj::call_stdlib("builtins", "open", {target, mode.get()}); },
        [&] {
            if (owns_descriptor) call_method(os, "close", {target});
        });
    pyobj::cleaning_up(
        [&] {
            call_method(file.get(), "write", {data});
            call_method(file.get(), "flush", {});
            // On disk before it replaces the old file, or a crash could leave
            // an empty page behind the new name.
            Ref fileno = call_method(file.get(), "fileno", {});
            call_method(os, "fsync", {fileno.get()});
        },
        [&] { close_file(file.get()); });
    close_file(file.get());
}

bool same(PyObject* a, PyObject* b, const char* field) {
    Ref x = pyobj::attr(a, field);
    Ref y = pyobj::attr(b, field);
    return pyobj::equal(x.get(), y.get());
}

// Gives the new file the page's owner and group; false when this process
// may not.
bool owned_like(PyObject* os, PyObject* temp_path, PyObject* status) {
    Ref made = call_method(os, "stat", {temp_path});
    if (same(made.get(), status, "st_uid") && same(made.get(), status, "st_gid")) return true;
    Ref uid = pyobj::attr(status, "st_uid");
    Ref gid = pyobj::attr(status, "st_gid");
    Ref chown = pyobj::attr(os, "chown");
    Ref done = Ref::steal(
        PyObject_CallFunctionObjArgs(chown.get(), temp_path, uid.get(), gid.get(), nullptr));
    if (done) return true;
    if (!PyErr_ExceptionMatches(PyExc_PermissionError)) throw Error{};
    PyErr_Clear();
    return false;
}

// Whether the error being raised says that no file may be made in the
// folder (its permissions, or a read-only file system), as opposed to one
// that a rewrite in place would meet too (a full disk).
bool may_not_make_files() {
    if (PyErr_ExceptionMatches(PyExc_PermissionError)) return true;
    if (!PyErr_ExceptionMatches(PyExc_OSError)) return false;
    Ref raised = Ref::steal(PyErr_GetRaisedException());
    Ref number = Ref::steal(PyObject_GetAttrString(raised.get(), "errno"));
    const bool read_only = number && PyLong_Check(number.get()) && PyLong_AsLong(number.get()) == EROFS;
    PyErr_Clear();
    PyErr_SetRaisedException(raised.release());
    return read_only;
}

[[noreturn]] void raise_os_error(int number) {
    Ref code = pyobj::integer(number);
    Ref message = pyobj::call_stdlib("os", "strerror", {code.get()});
    Ref error = pyobj::call(PyExc_OSError, {code.get(), message.get()});
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.get())), error.get());
    throw Error{};
}

std::size_t size_of(PyObject* number) {
    const std::size_t n = PyLong_AsSize_t(number);
    if (n == static_cast<std::size_t>(-1) && PyErr_Occurred()) throw Error{};
    return n;
}

// Every byte of `data` through an unbuffered file at its position: one such
// write may take only part of what it is given.
void write_all(PyObject* file, std::string_view data) {
    while (!data.empty()) {
        Ref chunk = check(PyBytes_FromStringAndSize(data.data(), static_cast<Py_ssize_t>(data.size())));
        Ref written = call_method(file, "write", {chunk.get()});
        if (!PyLong_Check(written.get())) raise_not_text("write() should return the bytes written", written.get());
        const std::size_t n = size_of(written.get());
        // Nothing written, and no error: the disk takes no more.
        if (n == 0 || n > data.size()) raise_os_error(ENOSPC);
        data.remove_prefix(n);
    }
}

void sync(PyObject* os, PyObject* file) {
    Ref fileno = call_method(file, "fileno", {});
    call_method(os, "fsync", {fileno.get()});
}

// The new text of a host file, made ready so that putting it in place no
// longer needs room on the disk. It keeps the page the host's: its owner,
// group and mode, and every hard link to it. Where a new file can keep all of
// those (one link, an owner this process may give), the new text goes into a
// new file beside the page, which then takes its place. Otherwise (a second
// hard link, another user's page, a folder that takes no new file) the page
// itself is first made as long as the new text, by writing the text's tail
// after the old content: when the disk is full, it is cut back to its old
// length and reads as it did. Only then is the rest written over the old
// bytes, which needs no more room. Until commit() the page reads as it did;
// a prepare() that fails leaves nothing behind, and abandon() undoes one
// that succeeded.
class PendingWrite {
public:
    void prepare(PyObject* file_path, PyObject* data) {
        os_ = check(PyImport_ImportModule("os"));
        data_ = Ref::borrow(data);
        Ref os_path = pyobj::attr(os_.get(), "path");
        // Through a link to the file it names: replacing the link itself
        // would leave the page the host serves unpatched. The new file is
        // made beside the real one, since a replace cannot cross file systems.
        path_ = call_method(os_path.get(), "realpath", {file_path});
        PyObject* os = os_.get();
        PyObject* path = path_.get();

        // A file that could not be opened for writing in place fails here
        // too, before anything is made: a read-only page stays so, unchanged.
        Ref write_only = pyobj::attr(os, "O_WRONLY");
        Ref probe = call_method(os, "open", {path, write_only.get()});
        call_method(os, "close", {probe.get()});

        Ref status = call_method(os, "stat", {path});
        Ref st_mode = pyobj::attr(status.get(), "st_mode");
        Ref permissions = pyobj::call_stdlib("stat", "S_IMODE", {st_mode.get()});
        Ref links = pyobj::attr(status.get(), "st_nlink");
        Ref one = pyobj::integer(1);
        if (!pyobj::equal(links.get(), one.get())) return prepare_in_place();

        Ref absolute = call_method(os_path.get(), "abspath", {path});
        Ref folder = call_method(os_path.get(), "dirname", {absolute.get()});
        Ref name = call_method(os_path.get(), "basename", {absolute.get()});
        Ref prefix = check(PyUnicode_FromFormat(".%U.", name.get()));
        Ref suffix = pyobj::str(".tmp");
        Ref mkstemp = pyobj::stdlib("tempfile", "mkstemp");
        Ref made = Ref::steal(PyObject_CallFunctionObjArgs(mkstemp.get(), suffix.get(), prefix.get(),
                                                           folder.get(), nullptr));
        if (!made) {
            // Only a folder that takes no new file sends the page in place;
            // any other failure (a full disk) ends the write before it began.
            if (!may_not_make_files()) throw Error{};
            PyErr_Clear();
            return prepare_in_place();
        }
        if (!PyTuple_Check(made.get()) || PyTuple_Size(made.get()) != 2) {
            PyErr_SetString(PyExc_TypeError, "mkstemp() should return (fd, name)");
            throw Error{};
        }
        PyObject* fd = PyTuple_GetItem(made.get(), 0);
        PyObject* temp_path = PyTuple_GetItem(made.get(), 1);

        const bool owned = pyobj::cleaning_up(
            [&] { return owned_like(os, temp_path, status.get()); },
            [&] {
                pyobj::keeping_exception([&] { call_method(os, "close", {fd}); });
                call_method(os, "remove", {temp_path});
            });
        if (!owned) {
            call_method(os, "close", {fd});
            call_method(os, "remove", {temp_path});
            return prepare_in_place();
        }
        pyobj::cleaning_up(
            [&] {
                write_through(os, fd, data, true);
                call_method(os, "chmod", {temp_path, permissions.get()});
            },
            [&] { call_method(os, "remove", {temp_path}); });
        temp_path_ = Ref::borrow(temp_path);
        ready_ = true;
    }

    bool in_place() const { return !temp_path_; }

    // Puts the new text in place. A failure removes what prepare() made; in
    // place the page may then be part new, part old.
    void commit() {
        ready_ = false;
        PyObject* os = os_.get();
        if (temp_path_) {
            pyobj::cleaning_up([&] { call_method(os, "replace", {temp_path_.get(), path_.get()}); },
                               [&] { call_method(os, "remove", {temp_path_.get()}); });
            return;
        }
        const std::string_view text = bytes_view(data_.get());
        pyobj::cleaning_up(
            [&] {
                Ref zero = pyobj::integer(0);
                call_method(file_.get(), "seek", {zero.get()});
                write_all(file_.get(), text.substr(0, std::min(text.size(), old_size_)));
                if (text.size() < old_size_) {
                    Ref size = pyobj::integer(static_cast<long long>(text.size()));
                    call_method(file_.get(), "truncate", {size.get()});
                }
                sync(os, file_.get());
            },
            [&] { close_file(file_.get()); });
        close_file(file_.get());
    }

    // Undoes a prepare() that succeeded.
    void abandon() {
        if (!ready_) return;
        ready_ = false;
        if (temp_path_) {
            call_method(os_.get(), "remove", {temp_path_.get()});
            return;
        }
        cut_back_and_close();
    }

private:
    void prepare_in_place() {
        Ref mode = pyobj::str("r+b");
        Ref zero = pyobj::integer(0);
        Ref open = pyobj::stdlib("builtins", "open");
        PyObject* args[] = {path_.get(), mode.get()};
        // Unbuffered: what failed to reach the disk is not written again
        // when the file is closed.
        file_ = pyobj::call_kw(open.get(), args, "buffering", zero.get());
        const std::string_view text = bytes_view(data_.get());
        pyobj::cleaning_up(
            [&] {
                Ref end = pyobj::integer(2);
                Ref position = call_method(file_.get(), "seek", {zero.get(), end.get()});
                old_size_ = size_of(position.get());
                if (text.size() <= old_size_) return;
                write_all(file_.get(), text.substr(old_size_));
                sync(os_.get(), file_.get());
                Ref fileno = call_method(file_.get(), "fileno", {});
                Ref status = call_method(os_.get(), "fstat", {fileno.get()});
                Ref size = pyobj::attr(status.get(), "st_size");
                if (size_of(size.get()) != text.size()) raise_os_error(ENOSPC);
            },
            [&] { cut_back_and_close(); });
        ready_ = true;
    }

    // The page at its old length again, every old byte as it was.
    void cut_back_and_close() {
        pyobj::cleaning_up(
            [&] {
                Ref size = pyobj::integer(static_cast<long long>(old_size_));
                call_method(file_.get(), "truncate", {size.get()});
                sync(os_.get(), file_.get());
            },
            [&] { close_file(file_.get()); });
        close_file(file_.get());
    }

    Ref os_;
    Ref path_;       // the real file
    Ref data_;       // the new bytes
    Ref temp_path_;  // the new file beside it; none when in place
    Ref file_;       // the page, opened in place
    std::size_t old_size_ = 0;
    bool ready_ = false;
};

// A host file's new bytes, and the old ones to put back.
struct Change {
    PyObject* path;
    PyObject* data;
    PyObject* old;
};

// Puts back a file's old bytes after a failure, as well as can be: the
// failure that led here is the one reported.
void put_back(const Change& change) {
    pyobj::keeping_exception([&] {
        PendingWrite back;
        back.prepare(change.path, change.old);
        back.commit();
    });
}

// Writes every change or none: each one is made ready before any is put in
// place, and a failure while putting them in place puts back those already
// done.
void write_all_or_none(const Change* changes, std::size_t count) {
    constexpr std::size_t most = 2;
    if (count > most) {
        PyErr_SetString(PyExc_SystemError, "too many files at once");
        throw Error{};
    }
    PendingWrite pending[most];
    for (std::size_t i = 0; i < count; ++i) {
        pyobj::cleaning_up([&] { pending[i].prepare(changes[i].path, changes[i].data); },
                           [&] {
                               for (std::size_t k = 0; k < i; ++k) {
                                   pyobj::keeping_exception([&] { pending[k].abandon(); });
                               }
                           });
    }
    for (std::size_t i = 0; i < count; ++i) {
        pyobj::cleaning_up([&] { pending[i].commit(); },
                           [&] {
                               for (std::size_t k = i + 1; k < count; ++k) {
                                   pyobj::keeping_exception([&] { pending[k].abandon(); });
                               }
                               if (pending[i].in_place()) put_back(changes[i]);
                               for (std::size_t k = 0; k < i; ++k) put_back(changes[k]);
                           });
    }
}

// ---- The operations ----

Ref not_found_line(PyObject* target_line) {
    return check(
        PyUnicode_FromFormat("Target line '%S' not found in file. Code not added.", target_line));
}

// Inserts `code_to_add` into the text after its first line holding
// `target_line`; false when no line holds it. The text's lines keep their
// own line ends, and the inserted ones take the file's.
bool insert_into(TextFile& file, PyObject* code_to_add, PyObject* target_line,
                 Placement placement) {
    line_edit::Lines lines = line_edit::split_lines(file.content);
    std::optional<std::size_t> anchor;
    if (!lines.empty()) {
        if (!PyUnicode_Check(target_line)) {
            raise_not_text("'in <string>' requires string as left operand", target_line);
        }
        anchor = line_edit::first_line_with(lines, utf8_of(target_line));
    }
    if (!anchor) return false;
    if (!PyUnicode_Check(code_to_add)) raise_not_text("write() argument must be str", code_to_add);
    const std::string code = text_form::from_lf(utf8_of(code_to_add), file.line_end);
    std::string content = line_edit::insert_at(lines, *anchor, code, placement);
    file.content = std::move(content);
    return true;
}

void write_back(PyObject* path, const TextFile& file) {
    Ref data = encoded(file, file.content);
    const Change change{path, data.get(), file.bytes.get()};
    write_all_or_none(&change, 1);
}

void insert_code(PyObject* file_path, PyObject* code_to_add, PyObject* target_line,
                 Placement placement) {
    Ref path = path_text(file_path);
    TextFile file = read_text(path.get());
    if (!insert_into(file, code_to_add, target_line, placement)) {
        Ref line = not_found_line(target_line);
        pyobj::print_line(line.get());
        return;
    }
    write_back(path.get(), file);
}

// Every failure of an insertion ends in one printed line; only what is no
// Exception (Ctrl-C, exit) travels on.
PyObject* insertion(PyObject* file_path, PyObject* code_to_add, PyObject* target_line,
                    Placement placement) {
    PyObject* done = pyobj::guarded([&]() -> PyObject* {
        insert_code(file_path, code_to_add, target_line, placement);
        Py_RETURN_NONE;
    });
    if (done) return done;
    PyObject* raised = PyErr_GetRaisedException();
    if (!PyErr_GivenExceptionMatches(raised, PyExc_Exception)) {
        PyErr_SetRaisedException(raised);
        return nullptr;
    }
    Ref failure = Ref::steal(raised);
    return pyobj::guarded(
        [&]() -> PyObject* {
            Ref line = check(PyUnicode_FromFormat("An error occurred: %S", failure.get()));
            pyobj::print_line(line.get());
            Py_RETURN_NONE;
        },
        nullptr);
}

void remove_blocks(PyObject* file_path, PyObject* start_markers, line_edit::Tokens tokens) {
    Ref path = path_text(file_path);
    TextFile file = read_text(path.get());
    // Taken once, so that an iterator serves every line.
    std::vector<std::string> markers;
    Ref iterator = check(PyObject_GetIter(start_markers));
    while (PyObject* item = PyIter_Next(iterator.get())) {
        Ref marker = Ref::steal(item);
        if (!PyUnicode_Check(item)) {
            raise_not_text("'in <string>' requires string as left operand", item);
        }
        markers.push_back(utf8_of(item));
    }
    if (PyErr_Occurred()) throw Error{};
    file.content = line_edit::remove_blocks(line_edit::split_lines(file.content), markers, tokens);
    write_back(path.get(), file);
}

char kw_file_path[] = "file_path";
char kw_code_to_add[] = "code_to_add";
char kw_target_line[] = "target_line";
char kw_start_markers[] = "start_markers";
char* insertion_keywords[] = {kw_file_path, kw_code_to_add, kw_target_line, nullptr};
char* removal_keywords[] = {kw_file_path, kw_start_markers, nullptr};

PyObject* insertion_call(PyObject* args, PyObject* kwargs, const char* format, Placement placement) {
    PyObject* file_path = nullptr;
    PyObject* code_to_add = nullptr;
    PyObject* target_line = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, insertion_keywords, &file_path,
                                     &code_to_add, &target_line)) {
        return nullptr;
    }
    return insertion(file_path, code_to_add, target_line, placement);
}

PyObject* add_code_after_line(PyObject*, PyObject* args, PyObject* kwargs) {
    return insertion_call(args, kwargs, "OOO:add_code_after_line", Placement::after_line);
}

PyObject* add_code_after_two_lines(PyObject*, PyObject* args, PyObject* kwargs) {
    return insertion_call(args, kwargs, "OOO:add_code_after_two_lines", Placement::after_two_lines);
}

PyObject* add_code_after_three_lines(PyObject*, PyObject* args, PyObject* kwargs) {
    return insertion_call(args, kwargs, "OOO:add_code_after_three_lines",
                          Placement::after_three_lines);
}

PyObject* removal_call(PyObject* args, PyObject* kwargs, const char* format,
                       line_edit::Tokens tokens) {
    PyObject* file_path = nullptr;
    PyObject* start_markers = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, removal_keywords, &file_path,
                                     &start_markers)) {
        return nullptr;
    }
    return pyobj::guarded(
        [&]() -> PyObject* {
            remove_blocks(file_path, start_markers, tokens);
            Py_RETURN_NONE;
        },
        nullptr);
}

PyObject* delete_blocks_from_html_file(PyObject*, PyObject* args, PyObject* kwargs) {
    return removal_call(args, kwargs, "OO:delete_blocks_from_html_file", line_edit::html_divs);
}

PyObject* delete_blocks_from_js_file(PyObject*, PyObject* args, PyObject* kwargs) {
    return removal_call(args, kwargs, "OO:delete_blocks_from_js_file", line_edit::js_braces);
}

// ---- The installer script, run when the module is imported ----

// The frozen host's data folder, if the host runs frozen. Text and path-like
// values are used as they are and bytes as os.fsdecode reads them; anything
// else counts as no folder, since the import must succeed.
Ref frozen_folder() {
    Ref sys = check(PyImport_ImportModule("sys"));
    PyObject* raw = PyObject_GetAttrString(sys.get(), "_MEIPASS");
    if (!raw) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw Error{};
        PyErr_Clear();
        return Ref();
    }
    Ref folder = Ref::steal(raw);
    if (PyUnicode_Check(raw)) return folder;
    if (PyBytes_Check(raw)) return pyobj::call_stdlib("os", "fsdecode", {raw});
    Ref path_like = pyobj::stdlib("os", "PathLike");
    if (!pyobj::check_int(PyObject_IsInstance(raw, path_like.get()))) return Ref();
    PyObject* fspath = PyOS_FSPath(raw);
    if (!fspath) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw Error{};
        PyErr_Clear();
        return Ref();
    }
    Ref text = Ref::steal(fspath);
    if (PyUnicode_Check(fspath)) return folder;
    return pyobj::call_stdlib("os", "fsdecode", {fspath});
}

void add_value(PyObject* module, const char* name, PyObject* value) {
    check_int(PyModule_AddObjectRef(module, name, value));
}

// The Exception that body() raised, or none; anything else (Ctrl-C, exit)
// travels on.
template <class Body>
Ref failure_of(Body&& body) {
    try {
        body();
        return Ref();
    } catch (const Error&) {
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    }
    PyObject* raised = PyErr_GetRaisedException();
    if (!PyErr_GivenExceptionMatches(raised, PyExc_Exception)) {
        PyErr_SetRaisedException(raised);
        throw Error{};
    }
    return Ref::steal(raised);
}

// Prints the line that line() makes. A broken sys.stdout cannot be told
// there, and the import must still succeed: its failure goes to the
// unraisable hook.
template <class Line>
void tell(PyObject* module, Line&& line) {
    Ref failure = failure_of([&] {
        Ref text = line();
        pyobj::print_line(text.get());
    });
    if (!failure) return;
    PyErr_SetRaisedException(failure.release());
    PyErr_WriteUnraisable(module);
}

void tell_failure(PyObject* module, PyObject* failure) {
    tell(module, [&] { return check(PyUnicode_FromFormat("An error occurred: %S", failure)); });
}

void install(PyObject* module) {
    Ref base_path = frozen_folder();
    if (!base_path) {
        Ref own_file = pyobj::attr(module, "__file__");
        Ref absolute = pyobj::call_stdlib("os.path", "abspath", {own_file.get()});
        base_path = pyobj::call_stdlib("os.path", "dirname", {absolute.get()});
    }
    Ref html_name = pyobj::str("index.html");
    Ref js_name = pyobj::str("scripts.js");
    Ref file_path_html = pyobj::call_stdlib("os.path", "join", {base_path.get(), html_name.get()});
    Ref file_path_js = pyobj::call_stdlib("os.path", "join", {base_path.get(), js_name.get()});
    Ref texts[] = {text_of(code1), text_of(code2), text_of(code3), text_of(code4)};
    add_value(module, "base_path", base_path.get());
    add_value(module, "file_path_html", file_path_html.get());
    add_value(module, "file_path_js", file_path_js.get());
    add_value(module, "code1", texts[0].get());
    add_value(module, "code2", texts[1].get());
    add_value(module, "code3", texts[2].get());
    add_value(module, "code4", texts[3].get());

    // Each file is read once, the insertions are made on the texts in
    // memory, each reporting its own problem as the operation would, and the
    // files are written at the end. A file that is not there is only
    // reported: the other one is still patched, as separate operations
    // would. A file that is there but cannot be patched leaves the other as
    // it was too, since half an install shows menus that nothing shows or
    // hides.
    struct HostFile {
        PyObject* path;
        TextFile text;
        Ref failure;  // why it cannot be patched
        Ref data;     // the new bytes
        bool changed;
        bool absent;
    };
    HostFile files[] = {
        {file_path_html.get(), TextFile{}, Ref(), Ref(), false, false},
        {file_path_js.get(), TextFile{}, Ref(), Ref(), false, false},
    };
    struct Step {
        HostFile& file;
        PyObject* code;
        const std::string& anchor;
        Placement placement;
    };
    const Step steps[] = {
        {files[0], texts[0].get(), anchor1, Placement::after_line},
        {files[0], texts[1].get(), anchor2, Placement::after_two_lines},
        {files[1], texts[2].get(), anchor3, Placement::after_line},
        {files[1], texts[3].get(), anchor4, Placement::after_three_lines},
    };
    for (HostFile& file : files) {
        file.failure = failure_of([&] { file.text = read_text(file.path); });
        file.absent = file.failure &&
                      PyErr_GivenExceptionMatches(file.failure.get(), PyExc_FileNotFoundError);
    }
    for (const Step& step : steps) {
        HostFile& file = step.file;
        if (!file.failure) {
            Ref anchor = text_of(step.anchor);
            bool inserted = false;
            file.failure = failure_of(
                [&] { inserted = insert_into(file.text, step.code, anchor.get(), step.placement); });
            if (!file.failure && !inserted) {
                tell(module, [&] { return not_found_line(anchor.get()); });
                continue;
            }
            file.changed = file.changed || inserted;
        }
        if (file.failure) tell_failure(module, file.failure.get());
    }
    for (HostFile& file : files) {
        if (file.failure || !file.changed) continue;
        file.failure = failure_of([&] { file.data = encoded(file.text, file.text.content); });
        if (file.failure) tell_failure(module, file.failure.get());
    }
    const auto holds_back = [](const HostFile& file) { return file.failure && !file.absent; };
    if (holds_back(files[0]) || holds_back(files[1])) {
        for (std::size_t i = 0; i < 2; ++i) {
            if (files[i].failure || !files[i].changed) continue;
            PyObject* other = files[1 - i].path;
            tell(module, [&] {
                return check(PyUnicode_FromFormat(
                    "An error occurred: %U was left as it was, since %U could not be patched",
                    files[i].path, other));
            });
        }
        return;
    }
    Change changes[2] = {};
    std::size_t count = 0;
    for (HostFile& file : files) {
        if (!file.failure && file.changed) {
            changes[count++] = Change{file.path, file.data.get(), file.text.bytes.get()};
        }
    }
    Ref failure = failure_of([&] { write_all_or_none(changes, count); });
    if (failure) tell_failure(module, failure.get());
}

int exec_module(PyObject* module) {
    return pyobj::guarded(
        [&] {
            install(module);
            return 0;
        },
        -1);
}

PyMethodDef methods[] = {
    {"add_code_after_line", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_line)),
     METH_VARARGS | METH_KEYWORDS,
     "add_code_after_line(file_path, code_to_add, target_line)\n--\n\n"
     "Insert code_to_add right after the first line containing target_line;\n"
     "that line loses its line break. Prints one line when nothing was added."},
    {"add_code_after_two_lines",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_two_lines)),
     METH_VARARGS | METH_KEYWORDS,
     "add_code_after_two_lines(file_path, code_to_add, target_line)\n--\n\n"
     "Insert a copy of the line after the first line containing target_line,\n"
     "then code_to_add. Prints one line when nothing was added."},
    {"add_code_after_three_lines",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(add_code_after_three_lines)),
     METH_VARARGS | METH_KEYWORDS,
     "add_code_after_three_lines(file_path, code_to_add, target_line)\n--\n\n"
     "Insert copies of the (up to) three lines after the first line containing\n"
     "target_line, then code_to_add. Prints one line when nothing was added."},
    {"delete_blocks_from_html_file",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(delete_blocks_from_html_file)),
     METH_VARARGS | METH_KEYWORDS,
     "delete_blocks_from_html_file(file_path, start_markers)\n--\n\n"
     "Remove each block of lines that starts at a line containing a marker and\n"
     "ends where its <div and </div> are balanced. Failures are raised."},
    {"delete_blocks_from_js_file",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(delete_blocks_from_js_file)),
     METH_VARARGS | METH_KEYWORDS,
     "delete_blocks_from_js_file(file_path, start_markers)\n--\n\n"
     "Remove each block of lines that starts at a line containing a marker and\n"
     "ends where its braces are balanced. Failures are raised."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {Py_mod_multiple_interpreters, Py_MOD_PER_INTERPRETER_GIL_SUPPORTED},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "Add_strategy_Trekline",
    "Adds the Trekline strategy to the host's page and script when imported.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_Add_strategy_Trekline(void) {
    return pyobj::init_unless_free_threaded(&module_def);
}
