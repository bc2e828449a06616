"""Both entries, at the nesting limit and on large values, from a thread with a
64 KiB stack, calling through ctypes as a host's worker thread would."""

import threading

from vespatil_filelist import handler


def nested(depth: int) -> str:
    return "[" * depth + "]" * depth


def outcome(call, text):
    try:
        return call(text)
    except handler.FileListError as error:
        return "error: " + str(error)


BIG_LIST = "[" + ",".join('{"name":"n%d","title":{"en":["l","v"]},"x":[1,{"a":"b"}]}' % i
                          for i in range(3000)) + "]"

CASES = [
    # The deepest values each entry accepts, and one level more.
    (handler.coerce, '[{"x":' + nested(125) + "}]"),
    (handler.coerce, '[{"x":' + nested(126) + "}]"),
    (handler.coerce, '{"x":' + nested(124) + "}"),
    (handler.coerce, "[" + '{"a":' * 125 + "1" + "}" * 125 + "]"),
    # An element refused with the diagnostic form of a deep value.
    (handler.coerce, "[" + nested(126) + "]"),
    (handler.coerce, BIG_LIST),
    (handler.render_display, '[{"name":"a","x":' + nested(125) + "}]"),
    (handler.render_display, nested(127)),
    (handler.render_display, '{"title":{"en":[' + nested(123) + "]}}"),
    (handler.render_display, "[" + nested(126) + ", 5"),
    (handler.render_display, handler.coerce(BIG_LIST)),
]


def test_entries_run_on_a_thread_with_a_64_kib_stack():
    expected = [outcome(call, text) for call, text in CASES]
    # Both refusals and successes are among them.
    assert any(e.startswith("error: ") for e in expected)
    assert any(not e.startswith("error: ") for e in expected)
    got = []
    previous = threading.stack_size(64 * 1024)
    try:
        worker = threading.Thread(
            target=lambda: got.extend(outcome(call, text) for call, text in CASES))
        worker.start()
        worker.join()
    finally:
        threading.stack_size(previous)
    assert got == expected
