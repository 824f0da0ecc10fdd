#!/usr/bin/env python3
"""Shares of a replay's perf samples, classed by stack.

Usage:
  perf record -e cpu-clock -F 4000 --call-graph dwarf -o P.data \\
      build/bin/trawlex-replay --window /dev/null CAPTURE
  perf script -i P.data | bench/perf-shares.py copies   # memmove/memcpy leaves
  perf script -i P.data | bench/perf-shares.py text     # text, window output

copies: of the samples with the plug-in on the stack, those whose leaf is
memmove or memcpy, with their callers, and the page faults taken inside the
plug-in.
text: every sample classed as window output (the logger's output to the
window, the host's conversion and window), text (association items, entry
headers and texts, the dump, records), other plug-in work, the host, or left
without a caller by the unwinder (counted apart: mostly inside libc's copies).
"""
import collections
import re
import sys

WINDOW = re.compile(r'WindowOutput|windowSink|SendMessageA|cLogger::output|appendToWindow|'
                    r'GetWindowTextLength|on_owner_thread')
TEXT = re.compile(r'proposedContext|answeredContext|userInformation|userSubItem|appendVisible|'
                  r'addFieldLine|addNumberLine|writeTitles|writeItems|titleAt|EntryWriter::|'
                  r'cLogger::write|cLogger::endEntry|cLogger::beginEntry|cLogger::print|Dump[A-Z]|'
                  r'appendUnknownItem|decodeItems|decodeAssociate|recordDimseMessage|commonRecord|'
                  r'fromUID|appendValue|dumpValue|EntryText|putNumber')
FAULT = re.compile(r'page_fault|do_user_addr_fault')
PLUGIN = 'Trawlex_dicom'


def samples(lines):
    stack = []
    for line in lines:
        if line.startswith(('\t', ' ')):
            stack.append(line.strip())
            continue
        if stack:
            yield stack
        stack = []
    if stack:
        yield stack


def symbol(frame):
    parts = frame.split(None, 1)
    name = parts[1] if len(parts) > 1 else '?'
    name = re.sub(r'\+0x[0-9a-f]+', '', name)
    return re.sub(r' \(.*\)$', '', name)[:100]


def copies(all_samples):
    plugin = [s for s in all_samples if any(PLUGIN in f for f in s)]
    copied = [s for s in plugin if re.search(r'memmove|memcpy', symbol(s[0]))]
    faults = [s for s in plugin if any(FAULT.search(f) for f in s)]
    n = max(1, len(plugin))
    print(f'samples {len(all_samples)}, with the plug-in on the stack {len(plugin)}')
    print(f'copies (memmove/memcpy leaf) {len(copied)} {100 * len(copied) / n:.1f} %')
    print(f'page faults inside the plug-in {len(faults)} {100 * len(faults) / n:.1f} %')
    callers = collections.Counter()
    for s in copied:
        caller = next((symbol(f) for f in s[1:] if PLUGIN in f), '?')
        callers[caller] += 1
    for name, count in callers.most_common(8):
        print(f'  {count:6d} {name}')


def text(all_samples):
    classes = collections.Counter()
    for s in all_samples:
        joined = '\n'.join(s)
        if WINDOW.search(joined):
            c = 'window output'
        elif TEXT.search(joined):
            c = 'text'
        elif PLUGIN in joined:
            c = 'plug-in, other'
        elif re.search(r'\bmain\b', joined):
            c = 'host, other'
        else:
            c = 'no caller'
        classes[c] += 1
    total = max(1, sum(classes.values()))
    for c, count in classes.most_common():
        print(f'{c:16s} {count:7d} {100 * count / total:5.1f} %')
    attributed = total - classes['no caller']
    shown = classes['text'] + classes['window output']
    print(f'text + window output: {100 * shown / total:.1f} % of all samples, '
          f'{100 * shown / max(1, attributed):.1f} % of those with a caller')


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ('copies', 'text'):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    all_samples = list(samples(sys.stdin))
    (copies if sys.argv[1] == 'copies' else text)(all_samples)
    return 0


if __name__ == '__main__':
    sys.exit(main())
