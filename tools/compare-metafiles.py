#!/usr/bin/python3
"""Compares Tavirel's rendering of WMF/EMF files with LibreOffice's.

usage: tools/compare-metafiles.py [options] [FILE_OR_FOLDER ...]

  FILE_OR_FOLDER     .wmf/.emf files, or folders searched recursively
                     (folders named *-corrupted are skipped); default
                     ../shared/testdata/metafile beside the repository
  --tavirel-fade P   the batch program (default: build/bin/tavirel-fade in
                     the repository)
  --reference-only   skip tavirel-fade: only render with LibreOffice, at the
                     size computed from the file's header
  --keep DIR         write NAME.tavirel.png, NAME.reference.png and
                     NAME.side.png (Tavirel | LibreOffice | difference),
                     NAME being the file name, such as ant.wmf
  --csv              CSV instead of the aligned table
  --timeout S        seconds allowed for each half of each file (default 60)

Needs Debian's python3 with python3-uno and python3-pil, and soffice.
"match" is the share of pixels whose channels all differ by at most 32;
"ink" is the same share over the pixels not white (every channel >= 250)
in at least one of the two pictures.
"""
import argparse
import csv
import math
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
from fractions import Fraction
from pathlib import Path

import uno
from com.sun.star.beans import PropertyValue
from PIL import Image, ImageChops

REPO = Path(__file__).resolve().parent.parent
TOLERANCE = 32
WHITE = 250


def round_half_up(x):
    return math.floor(Fraction(x) + Fraction(1, 2))


def metafile_size(path):
    """(kind, (w, h) or None, why) from the header, at 96 dpi."""
    data = path.read_bytes()
    if len(data) >= 44 and struct.unpack_from('<I', data, 0)[0] == 1 and data[40:44] == b' EMF':
        left, top, right, bottom = struct.unpack_from('<4i', data, 24)
        w = round_half_up(Fraction((right - left) * 96, 2540))
        h = round_half_up(Fraction((bottom - top) * 96, 2540))
        return ('EMF', (w, h), None) if w > 0 and h > 0 else ('EMF', None, 'empty frame')
    if len(data) >= 22 and struct.unpack_from('<I', data, 0)[0] == 0x9AC6CDD7:
        left, top, right, bottom, upi = struct.unpack_from('<4hH', data, 6)
        if upi == 0:
            return 'WMF', None, 'zero units per inch'
        # Through 0.01 mm first, as the physical size is kept in those units.
        w = round_half_up(Fraction(round_half_up(Fraction(abs(right - left) * 2540, upi)) * 96, 2540))
        h = round_half_up(Fraction(round_half_up(Fraction(abs(bottom - top) * 2540, upi)) * 96, 2540))
        return ('WMF', (w, h), None) if w > 0 and h > 0 else ('WMF', None, 'empty bounding box')
    if path.suffix.lower() == '.emf':
        return 'EMF', None, 'no EMF header'
    return 'WMF', None, 'no physical size'


def collect(args):
    found = []
    for arg in args:
        p = Path(arg)
        if p.is_dir():
            for dirpath, dirnames, filenames in os.walk(p):
                dirnames[:] = sorted(d for d in dirnames if not d.endswith('-corrupted'))
                for name in sorted(filenames):
                    if name.lower().endswith(('.wmf', '.emf')):
                        f = Path(dirpath, name)
                        found.append((f, str(f.relative_to(p))))
        elif p.is_file():
            found.append((p, p.name))
        else:
            print(f'warning: {arg}: no such file or folder', file=sys.stderr)
    return found


def prop(name, value):
    p = PropertyValue()
    p.Name, p.Value = name, value
    return p


class Office:
    """One headless soffice for the whole run, restarted after a hang."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix='compare-metafiles-profile-')
        self.proc = None
        try:
            self.start()
        except BaseException:
            self.close()
            raise

    def start(self):
        with socket.socket() as s:
            s.bind(('127.0.0.1', 0))
            port = s.getsockname()[1]
        self.proc = subprocess.Popen(
            ['soffice', '--headless', '--invisible', '--norestore', '--nologo',
             '-env:UserInstallation=' + Path(self.profile).as_uri(),
             f'--accept=socket,host=127.0.0.1,port={port};urp;'],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True)  # its own group, so soffice.bin goes with it
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            'com.sun.star.bridge.UnoUrlResolver', local)
        deadline = time.monotonic() + 60
        while True:
            try:
                self.ctx = resolver.resolve(
                    f'uno:socket,host=127.0.0.1,port={port};urp;StarOffice.ComponentContext')
                break
            except Exception:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError('soffice did not start')
                time.sleep(0.5)
        self.smgr = self.ctx.ServiceManager
        self.desktop = self.smgr.createInstanceWithContext('com.sun.star.frame.Desktop', self.ctx)

    def kill(self):
        if self.proc and self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, 9)
            except ProcessLookupError:
                pass
            self.proc.wait()

    def close(self):
        try:
            self.desktop.terminate()
            self.proc.wait(timeout=10)
        except Exception:
            pass
        self.kill()
        shutil.rmtree(self.profile, ignore_errors=True)

    def export(self, path, size, out):
        """Renders the metafile's graphic shape at size into the PNG out."""
        doc = self.desktop.loadComponentFromURL(path.resolve().as_uri(), '_blank', 0,
                                                (prop('Hidden', True), prop('ReadOnly', True)))
        if doc is None:
            raise RuntimeError('LibreOffice could not open it')
        try:
            page = doc.getDrawPages().getByIndex(0)
            shapes = [page.getByIndex(i) for i in range(page.getCount())]
            graphics = [s for s in shapes if s.ShapeType == 'com.sun.star.drawing.GraphicObjectShape']
            if not graphics:
                raise RuntimeError('LibreOffice made no graphic shape of it')
            # LibreOffice does not always size a WMF by its placeable header
            # (it may follow the window records instead) but still spreads
            # what it drew over the size asked; its own size shows when.
            mm = graphics[0].Graphic.Size100thMM
            own = (round_half_up(Fraction(mm.Width * 96, 2540)), round_half_up(Fraction(mm.Height * 96, 2540)))
            exporter = self.smgr.createInstanceWithContext(
                'com.sun.star.drawing.GraphicExportFilter', self.ctx)
            exporter.setSourceDocument(graphics[0])
            data = uno.Any('[]com.sun.star.beans.PropertyValue',
                           (prop('PixelWidth', size[0]), prop('PixelHeight', size[1])))
            exporter.filter((prop('URL', out.resolve().as_uri()), prop('MediaType', 'image/png'),
                             prop('FilterData', data)))
        finally:
            doc.close(True)
        if not out.exists():
            raise RuntimeError('LibreOffice wrote no PNG')
        return own

    def render(self, path, size, out, timeout):
        """export() with a time limit; a hung soffice is killed and started again."""
        result = {}

        def work():
            try:
                result['own'] = self.export(path, size, out)
            except Exception as e:
                result['error'] = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__

        t = threading.Thread(target=work, daemon=True)
        t.start()
        t.join(timeout)
        if t.is_alive():
            self.kill()
            self.start()
            raise RuntimeError(f'LibreOffice timed out after {timeout:g} s')
        if 'error' in result:
            if self.proc.poll() is not None:  # it crashed: the next file needs a new one
                self.start()
            raise RuntimeError('LibreOffice: ' + result['error'])
        # The PNG has alpha, but its colours are already the picture over
        # white (a red edge pixel of alpha a is (255, 255-a, 255-a)), so
        # blending them over white again would pale every edge; only fully
        # transparent pixels are made white. There is no border: the export
        # is exactly the size asked, the picture's top-left corner on pixel
        # (0, 0). But LibreOffice draws the picture about one pixel smaller
        # than that: a frame-filling rectangle covers 95.06 of 96 columns
        # (383.06 of 384 for one four times as wide), leaving the last column
        # and row almost white, and shapes land up to a pixel left of and
        # above where they belong. That is its rendering, so it is compared
        # as it is. Its edges are anti-aliased.
        img = Image.open(out).convert('RGBA')
        if img.size != tuple(size):
            raise RuntimeError('LibreOffice made %dx%d instead of %dx%d' % (img.size + tuple(size)))
        drawn = img.getchannel('A').point(lambda v: 255 if v else 0)
        white = Image.new('RGB', img.size, (255, 255, 255))
        return Image.composite(img.convert('RGB'), white, drawn), result['own']


def run_tavirel(exe, path, out, timeout):
    try:
        r = subprocess.run([str(exe), '-r', '0', '-o', str(out), str(path)],
                           capture_output=True, text=True, timeout=timeout,
                           stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return None, f'tavirel-fade timed out after {timeout:g} s'
    except OSError as e:
        return None, f'tavirel-fade did not run: {e.strerror}'
    if r.returncode != 0 or not out.exists():
        msg = r.stderr.strip().splitlines()[-1] if r.stderr.strip() else f'exit status {r.returncode}'
        prefix = str(path) + ': '
        return None, 'refused: ' + (msg[len(prefix):] if msg.startswith(prefix) else msg)
    try:
        return Image.open(out).convert('RGB'), None
    except OSError as e:
        return None, f'unreadable BMP from tavirel-fade: {e}'


def mask(img, test):
    """A 1-bit picture, set where test holds for all three channels."""
    r, g, b = (c.point(lambda v: 255 if test(v) else 0) for c in img.split())
    return ImageChops.darker(ImageChops.darker(r, g), b).convert('1')


def count(m):
    return m.histogram()[255]


def compare(a, b):
    """(match share, ink share or None, the difference picture)."""
    near = mask(ImageChops.difference(a, b), lambda v: v <= TOLERANCE)
    both_white = ImageChops.logical_and(mask(a, lambda v: v >= WHITE), mask(b, lambda v: v >= WHITE))
    ink = ImageChops.invert(both_white)
    total, inked = a.width * a.height, count(ink)
    match = count(near) / total
    ink_match = count(ImageChops.logical_and(near, ink)) / inked if inked else None
    # Matching pixels show as a pale grey copy of the reference, the rest red.
    pale = b.convert('L').point(lambda v: 255 - (255 - v) // 3).convert('RGB')
    diff = Image.composite(pale, Image.new('RGB', a.size, (255, 0, 0)), near)
    return match, ink_match, diff


def side_by_side(panels, gap=4):
    w, h = panels[0].size
    out = Image.new('RGB', (len(panels) * w + (len(panels) - 1) * gap, h), (128, 128, 128))
    for i, p in enumerate(panels):
        out.paste(p, (i * (w + gap), 0))
    return out


def keep_name(keep, path, used):
    name = path.name
    if name in used:
        name = f'{path.parent.name}_{name}'
    while name in used:
        name = '_' + name
    used.add(name)
    return keep / name


def pct(x):
    return '' if x is None else f'{100 * x:.2f}'


def main():
    ap = argparse.ArgumentParser(usage=__doc__.split('\n\n')[1].split(': ', 1)[1], add_help=False)
    ap.add_argument('-h', '--help', action='store_true')
    ap.add_argument('paths', nargs='*', default=[str(REPO.parent / 'shared/testdata/metafile')])
    ap.add_argument('--tavirel-fade', default=str(REPO / 'build/bin/tavirel-fade'))
    ap.add_argument('--reference-only', action='store_true')
    ap.add_argument('--keep', type=Path)
    ap.add_argument('--csv', action='store_true')
    ap.add_argument('--timeout', type=float, default=60)
    opts = ap.parse_args()
    if opts.help:
        print(__doc__.strip())
        return

    files = collect(opts.paths)
    if not files:
        sys.exit('no .wmf or .emf files found')
    if opts.keep:
        opts.keep.mkdir(parents=True, exist_ok=True)
    tmp = Path(tempfile.mkdtemp(prefix='compare-metafiles-'))
    rows, used = [], set()
    office = None
    try:
        office = Office()
        for n, (path, label) in enumerate(files):
            print(f'[{n + 1}/{len(files)}] {label}', file=sys.stderr)
            kind, size, why = metafile_size(path)
            row = {'file': label, 'kind': kind, 'size': '', 'match': None, 'ink': None, 'note': []}
            rows.append(row)
            if size is None:
                row['note'].append(why)
                continue
            ours = None
            if not opts.reference_only:
                ours, err = run_tavirel(opts.tavirel_fade, path, tmp / f'{n}.bmp', opts.timeout)
                if ours is None:
                    row['note'].append(err)
                    continue
                if ours.size != size:
                    row['note'].append('size rule gives %dx%d' % size)
                    print(f'warning: {label}: tavirel-fade made %dx%d, the size rule gives %dx%d'
                          % (ours.size + size), file=sys.stderr)
                    size = ours.size  # so the two can still be laid over each other
            row['size'] = '%dx%d' % size
            try:
                # LibreOffice writes a lock file beside what it opens, and one
                # left by a killed soffice would block that file from then on.
                copy = tmp / f'{n}{path.suffix.lower()}'
                shutil.copyfile(path, copy)
                ref, own = office.render(copy, size, tmp / f'{n}.png', opts.timeout)
            except RuntimeError as e:
                row['note'].append(str(e))
                continue
            if max(abs(own[0] - size[0]), abs(own[1] - size[1])) > 1:
                row['note'].append("LibreOffice's own size %dx%d" % own)
            base = keep_name(opts.keep, path, used) if opts.keep else None
            if base:
                ref.save(f'{base}.reference.png')
            if ours is None:
                row['note'].append('reference only')
                continue
            row['match'], row['ink'], diff = compare(ours, ref)
            if row['ink'] is None:
                row['note'].append('both blank')
            if base:
                ours.save(f'{base}.tavirel.png')
                side_by_side([ours, ref, diff]).save(f'{base}.side.png')
    finally:
        if office:
            office.close()
        shutil.rmtree(tmp, ignore_errors=True)

    compared = [r for r in rows if r['match'] is not None]
    for group in ('EMF', 'WMF', None):
        sel = [r for r in compared if group in (None, r['kind'])]
        inks = [r['ink'] for r in sel if r['ink'] is not None]
        rows.append({'file': f'mean {group or "all"}', 'kind': '', 'size': f'{len(sel)} files',
                     'match': sum(r['match'] for r in sel) / len(sel) if sel else None,
                     'ink': sum(inks) / len(inks) if inks else None, 'note': []})

    head = ['file', 'kind', 'size', 'match%', 'ink%', 'note']
    table = [[r['file'], r['kind'], r['size'], pct(r['match']), pct(r['ink']), '; '.join(r['note'])] for r in rows]
    if opts.csv:
        w = csv.writer(sys.stdout)
        w.writerow(head)
        w.writerows(table)
        return
    widths = [max(len(str(x[i])) for x in [head] + table) for i in range(len(head))]
    right = {3, 4}
    summary_at = len(table) - 3
    for i, line in enumerate([head] + table):
        if i == summary_at + 1:
            print('-' * (sum(widths) + 2 * (len(widths) - 1)))
        cells = [str(c).rjust(widths[j]) if j in right else str(c).ljust(widths[j])
                 for j, c in enumerate(line)]
        print('  '.join(cells).rstrip())


if __name__ == '__main__':
    main()
