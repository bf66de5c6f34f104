#!/usr/bin/python3
"""Trains the weights of the residual denoising network on synthetic thermograms.

The network is built exactly as the embedded graph: the same 19 convolutions
(kernels, channels, ReLUs), the two residual blocks with their concatenation
order and sums, and the final subtraction of the predicted noise from the
input.  Every convolution has stride 1 and zero padding of half the kernel on
each side, which is what TensorFlow's "SAME" padding is for odd kernels and
what OpenCV's reader builds.

Each training frame is a whole synthetic thermogram in deci-kelvin (80 x 62,
160 x 120, 50 x 50 or a random size, so the frame borders are learnt), with
Gaussian sensor noise of 2 to 30 dK (one network for every level, never told
the level), normalised as the processor's network stage does: clamped to a
range close to the frame's own minimum and maximum and scaled to 0..1.  The
loss is the squared error divided by the noise variance in those units, so a
scene counts by how much of its noise is left, whatever its range.

    tools/train_denoiser.py --workdir build/train            # train (resumes)
    tools/train_denoiser.py --workdir build/train --export   # weights only

The run is reproducible from --seed: the frames of step N come from a
generator seeded with (seed, N), so an interrupted run that resumes from its
last checkpoint sees the same frames as one that never stopped.  It writes
tools/tfgraph/denoiser_weights.bin (read by make_denoiser_graph) and
tests/processing/data/denoiser_reference.bin (inputs and this script's outputs
for the test that compares OpenCV's forward pass with this one).
"""

import argparse
import math
import os
import struct
import sys
import time

import numpy as np
import torch
import torch.nn as nn
import torch.nn.functional as F

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
WEIGHTS_FILE = os.path.join(HERE, "tfgraph", "denoiser_weights.bin")
REFERENCE_FILE = os.path.join(ROOT, "tests", "processing", "data", "denoiser_reference.bin")

GEOMETRIES = [(62, 80), (120, 160), (50, 50)]  # rows, columns

# --- the network ------------------------------------------------------------------

# (name, rows, columns, in, out) in graph order; every layer but the last has a ReLU.
def layer_shapes():
    shapes = [("conv2d_1", 7, 7, 1, 64), ("conv2d_2", 3, 3, 64, 64)]
    for base in (3, 11):
        shapes += [
            ("conv2d_%d" % base, 1, 1, 64, 32),
            ("conv2d_%d" % (base + 1), 1, 3, 32, 16),
            ("conv2d_%d" % (base + 2), 3, 1, 32, 16),
            ("conv2d_%d" % (base + 3), 1, 1, 64, 32),
            ("conv2d_%d" % (base + 4), 1, 3, 32, 32),
            ("conv2d_%d" % (base + 5), 3, 1, 32, 32),
            ("conv2d_%d" % (base + 6), 1, 3, 32, 16),
            ("conv2d_%d" % (base + 7), 3, 1, 32, 16),
        ]
    shapes.append(("conv2d_19", 3, 3, 64, 1))
    return shapes


class Denoiser(nn.Module):
    def __init__(self):
        super().__init__()
        self.names = []
        self.convs = nn.ModuleList()
        for name, kr, kc, cin, cout in layer_shapes():
            self.names.append(name)
            self.convs.append(nn.Conv2d(cin, cout, (kr, kc), padding=(kr // 2, kc // 2)))
        for conv in self.convs[:-1]:
            nn.init.kaiming_normal_(conv.weight, nonlinearity="relu")
            nn.init.zeros_(conv.bias)
        # The block branches start small so each block starts near its identity
        # sum, and the noise estimate starts at zero: the untrained network
        # passes its input through.
        for i in list(range(2, 10)) + list(range(10, 18)):
            self.convs[i].weight.data.mul_(0.5)
        nn.init.zeros_(self.convs[-1].weight)
        nn.init.zeros_(self.convs[-1].bias)

    def block(self, x, first):
        c = self.convs
        a = F.relu(c[first](x))
        e = F.relu(c[first + 5](F.relu(c[first + 4](F.relu(c[first + 3](x))))))
        cat = torch.cat([F.relu(c[first + 1](a)), F.relu(c[first + 2](a)),
                         F.relu(c[first + 6](e)), F.relu(c[first + 7](e))], dim=1)
        return x + cat

    def forward(self, x):
        c = self.convs
        y = F.relu(c[1](F.relu(c[0](x))))
        y = self.block(y, 2)
        y = self.block(y, 10)
        return x - c[18](y)


# --- synthetic thermograms in deci-kelvin -------------------------------------------

def frame_size(rng):
    if rng.random() < 0.7:
        return GEOMETRIES[rng.choice(3, p=[0.45, 0.2, 0.35])]
    return int(rng.integers(12, 100)), int(rng.integers(12, 100))


def log_uniform(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def background(rng, yy, xx, rows, cols, kind):
    t = np.full((rows, cols), rng.uniform(2700.0, 3300.0))
    fy = yy / max(rows - 1, 1) - 0.5
    fx = xx / max(cols - 1, 1) - 0.5
    if kind == "flat":
        if rng.random() < 0.5:
            return t
        amp = rng.uniform(0.0, 6.0)
    else:
        amp = rng.uniform(0.0, 120.0) if rng.random() < 0.8 else rng.uniform(0.0, 15.0)
    angle = rng.uniform(0.0, 2.0 * math.pi)
    t += amp * (math.cos(angle) * fx + math.sin(angle) * fy)
    if rng.random() < 0.4:
        t += rng.uniform(-30.0, 30.0) * (fx * fx + fy * fy)
    if rng.random() < 0.3:  # a soft warm patch
        cy, cx = rng.uniform(0, rows), rng.uniform(0, cols)
        s = rng.uniform(0.15, 0.5) * max(rows, cols)
        t += rng.uniform(-25.0, 25.0) * np.exp(-((yy - cy) ** 2 + (xx - cx) ** 2) / (2 * s * s))
    return t


def fine_pattern(rng, yy, xx, amplitude):
    p = np.zeros_like(yy)
    for _ in range(int(rng.integers(1, 4))):
        period = rng.uniform(3.0, 20.0)
        angle = rng.uniform(0.0, math.pi)
        phase = rng.uniform(0.0, 2.0 * math.pi)
        u = (math.cos(angle) * xx + math.sin(angle) * yy) * 2.0 * math.pi / period + phase
        if rng.random() < 0.5:
            p += np.sin(u)
        else:
            p += np.sin(u) * np.sin((math.cos(angle) * yy - math.sin(angle) * xx) * 2.0 *
                                   math.pi / rng.uniform(3.0, 20.0))
    if rng.random() < 0.3:  # stripes or a checker with sharp steps
        period = int(rng.integers(2, 12))
        p = np.where(((xx // period) + (yy // period if rng.random() < 0.5 else 0)) % 2 == 0,
                     1.0, -1.0)
    peak = np.abs(p).max()
    return p * (amplitude / 2.0 / max(peak, 1e-6))


def shape_weight(rng, yy, xx, rows, cols, size, allow_edge_cut=True):
    """Coverage 0..1 of an ellipse or rectangle, a sharp or a soft rim."""
    if allow_edge_cut and rng.random() < 0.35:  # centred near or beyond an edge
        side = rng.integers(4)
        cy = rng.uniform(-0.3 * size, rows + 0.3 * size)
        cx = rng.uniform(-0.3 * size, cols + 0.3 * size)
        if side == 0:
            cy = rng.uniform(-0.5 * size, 0.5 * size)
        elif side == 1:
            cy = rows - rng.uniform(-0.5 * size, 0.5 * size)
        elif side == 2:
            cx = rng.uniform(-0.5 * size, 0.5 * size)
        else:
            cx = cols - rng.uniform(-0.5 * size, 0.5 * size)
    else:
        cy, cx = rng.uniform(0, rows), rng.uniform(0, cols)
    ry = size / 2.0 * rng.uniform(0.5, 1.5)
    rx = size / 2.0 * rng.uniform(0.5, 1.5)
    a = rng.uniform(0.0, math.pi) if rng.random() < 0.5 else 0.0
    dy, dx = yy + 0.5 - cy, xx + 0.5 - cx
    u = math.cos(a) * dx + math.sin(a) * dy
    v = -math.sin(a) * dx + math.cos(a) * dy
    if rng.random() < 0.5:
        d = np.sqrt((u / rx) ** 2 + (v / ry) ** 2)
    else:
        d = np.maximum(np.abs(u) / rx, np.abs(v) / ry)
    r = min(rx, ry)
    rim = 0.0 if rng.random() < SHARP_SHARE else rng.uniform(0.3, 2.5)  # pixels
    if rim == 0.0:
        return (d <= 1.0).astype(np.float64)
    return np.clip((1.0 - d) * r / rim + 0.5, 0.0, 1.0)


def objects(rng, t, yy, xx, rows, cols, count, contrast_lo, contrast_hi):
    for _ in range(count):
        size = log_uniform(rng, 1.5, 0.6 * max(rows, cols))
        w = shape_weight(rng, yy, xx, rows, cols, size)
        contrast = log_uniform(rng, contrast_lo, contrast_hi)
        if rng.random() < 0.2:
            contrast = -min(contrast, 400.0)  # a cold object
        level = t.mean() + contrast
        inside = np.full_like(t, level)
        if rng.random() < 0.4:  # warmer towards the middle or along one side
            inside += rng.uniform(-0.2, 0.2) * contrast * (yy - yy.mean()) / max(rows, 1)
        t = t + (inside - t) * w
    return t


def hot_spots(rng, t, yy, xx, rows, cols, count):
    for _ in range(count):
        cy, cx = rng.uniform(-1, rows + 1), rng.uniform(-1, cols + 1)
        height = log_uniform(rng, 100.0, 2000.0)
        if rng.random() < 0.5:
            s = rng.uniform(0.4, 3.0)
            t = t + height * np.exp(-((yy + 0.5 - cy) ** 2 + (xx + 0.5 - cx) ** 2) / (2 * s * s))
        else:
            w = shape_weight(rng, yy, xx, rows, cols, rng.uniform(1.0, 6.0))
            t = t + height * w
    return t


KINDS = ["flat", "gradient", "objects", "hotspot", "pattern", "mixed"]
KIND_P = [0.12, 0.12, 0.30, 0.18, 0.10, 0.18]
SHARP_SHARE = 0.5  # of object and spot rims that are a single-pixel step

# More warm objects, most of them sharp-edged: the pixels along a large step are
# where a network that was trained on the mix above still leaves its noise.
SHARP_KIND_P = [0.10, 0.10, 0.42, 0.16, 0.06, 0.16]
SHARP_SHARP_SHARE = 0.75


def clean_scene(rng, rows, cols, kind):
    yy, xx = np.mgrid[0:rows, 0:cols].astype(np.float64)
    t = background(rng, yy, xx, rows, cols, kind)
    if kind == "gradient":
        return t
    if kind == "flat":
        return t
    if kind == "pattern":
        return t + fine_pattern(rng, yy, xx, log_uniform(rng, 3.0, 60.0))
    if kind == "objects":
        return objects(rng, t, yy, xx, rows, cols, int(rng.integers(1, 6)), 10.0, 600.0)
    if kind == "hotspot":
        if rng.random() < 0.8:
            t = t + fine_pattern(rng, yy, xx, log_uniform(rng, 3.0, 30.0))
        return hot_spots(rng, t, yy, xx, rows, cols, int(rng.integers(1, 3)))
    # mixed
    if rng.random() < 0.5:
        t = t + fine_pattern(rng, yy, xx, log_uniform(rng, 3.0, 30.0))
    t = objects(rng, t, yy, xx, rows, cols, int(rng.integers(1, 8)), 10.0, 2000.0)
    if rng.random() < 0.5:
        t = hot_spots(rng, t, yy, xx, rows, cols, 1)
    return t


NOISE_FREE_SHARE = 0.08


def noise_sigma(rng):
    if rng.random() < NOISE_FREE_SHARE:
        return 0.0
    return log_uniform(rng, 2.0, 30.0)


def normalise(rng, noisy, clean, sigma, jitter=True):
    """The stage's scaling: clamp to a smoothed range and map it to 0..1.

    The processor's range comes from a smoother of the frames' minimum and
    maximum, so it sits near but not exactly on this frame's extremes."""
    lo, hi = float(noisy.min()), float(noisy.max())
    if jitter and sigma > 0.0 and rng.random() < 0.6:
        lo += rng.uniform(-0.5, 0.5) * sigma
        hi += rng.uniform(-0.5, 0.5) * sigma
    if hi - lo < 1.0:
        hi = lo + 1.0
    x = (np.clip(noisy, lo, hi) - lo) / (hi - lo)
    y = (clean - lo) / (hi - lo)
    return x, y, hi - lo


def sample(rng, rows, cols, kind=None, sigma=None, jitter=True):
    kind = kind or KINDS[rng.choice(len(KINDS), p=KIND_P)]
    sigma = noise_sigma(rng) if sigma is None else sigma
    clean = clean_scene(rng, rows, cols, kind)
    if sigma > 0.0:
        # the sensor delivers whole deci-kelvin
        noisy = np.round(clean + rng.normal(0.0, 1.0, clean.shape) * sigma)
        sigma = math.sqrt(sigma * sigma + 1.0 / 12.0)
    else:
        noisy = clean
    x, y, span = normalise(rng, noisy, clean, sigma, jitter)
    return x, y, sigma / span, kind


def batch(seed, step, pixels):
    rng = np.random.default_rng([seed, step])
    rows, cols = frame_size(rng)
    n = max(1, int(round(pixels / (rows * cols))))
    xs, ys, ss = [], [], []
    for _ in range(n):
        x, y, s, _ = sample(rng, rows, cols)
        xs.append(x)
        ys.append(y)
        ss.append(s)
    return (torch.tensor(np.array(xs), dtype=torch.float32).unsqueeze(1),
            torch.tensor(np.array(ys), dtype=torch.float32).unsqueeze(1),
            torch.tensor(np.array(ss), dtype=torch.float32))


# The noise left in a frame as a share of the noise it had (RMS after / before),
# averaged over the frames: every frame counts alike, whatever its range or
# noise, and none dominates the step.  A noise-free frame counts against a
# floor so that it still has to come out as it went in.
NOISE_FLOOR = 0.002


BORDER_WEIGHT = 1.0

# A noise-free frame must also come out with no single pixel moved by more than
# 1 % of its range, which its RMS error alone does not hold: the few pixels
# along a sharp step can move by several times the frame's RMS.  Their excess
# over STRAY_MARGIN counts, STRAY_WEIGHT times, in the frame's loss.
STRAY_WEIGHT = 0.0
STRAY_MARGIN = 0.006


def loss_of(out, y, s):
    if BORDER_WEIGHT == 1.0:
        mse = ((out - y) ** 2).mean(dim=(1, 2, 3))
    else:
        w = torch.ones_like(y[:1])
        w[..., :2, :] = BORDER_WEIGHT
        w[..., -2:, :] = BORDER_WEIGHT
        w[..., :, :2] = BORDER_WEIGHT
        w[..., :, -2:] = BORDER_WEIGHT
        mse = (((out - y) ** 2) * w).sum(dim=(1, 2, 3)) / w.sum()
    loss = torch.sqrt(mse + 1e-12) / torch.clamp(s, min=NOISE_FLOOR)
    if STRAY_WEIGHT:
        excess = F.relu((out - y).abs() - STRAY_MARGIN) ** 2
        stray = torch.sqrt(excess.mean(dim=(1, 2, 3)) + 1e-12) / NOISE_FLOOR
        loss = loss + STRAY_WEIGHT * stray * (s == 0.0).float()
    return loss.mean()


def validation_set(seed):
    rng = np.random.default_rng([seed, 999999])
    frames = []
    for kind in ["flat", "gradient", "objects", "hotspot"]:
        for sigma in (5.0, 10.0, 20.0):
            for rows, cols in GEOMETRIES:
                x, y, s, _ = sample(rng, rows, cols, kind, sigma, jitter=False)
                frames.append((kind, sigma, x, y, s))
    return frames


def validate(model, frames):
    ratios = {}
    with torch.no_grad():
        for kind, sigma, x, y, s in frames:
            xt = torch.tensor(x, dtype=torch.float32)[None, None]
            yt = torch.tensor(y, dtype=torch.float32)[None, None]
            out = model(xt)
            before = torch.sqrt(((xt - yt) ** 2).mean()).item()
            after = torch.sqrt(((out - yt) ** 2).mean()).item()
            ratios.setdefault(kind, []).append(after / max(before, 1e-12))
    return ratios


# --- files -------------------------------------------------------------------------

def export_weights(model, path):
    """KIVDNW1: per convolution in graph order its name, shape and the kernel in
    HWIO order (rows, columns, input, output) and the bias, little-endian."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"KIVDNW1\n")
        f.write(struct.pack("<i", len(model.convs)))
        for name, conv in zip(model.names, model.convs):
            w = conv.weight.detach().cpu().numpy()  # out, in, rows, columns
            cout, cin, kr, kc = w.shape
            f.write(struct.pack("<i", len(name)))
            f.write(name.encode("ascii"))
            f.write(struct.pack("<4i", kr, kc, cin, cout))
            f.write(np.ascontiguousarray(w.transpose(2, 3, 1, 0)).astype("<f4").tobytes())
            f.write(conv.bias.detach().cpu().numpy().astype("<f4").tobytes())
    os.replace(tmp, path)


def read_weights(path):
    """The state of a network from a KIVDNW1 file, as export_weights writes it."""
    state = {}
    with open(path, "rb") as f:
        if f.read(8) != b"KIVDNW1\n":
            raise ValueError("%s is not a weights file" % path)
        count, = struct.unpack("<i", f.read(4))
        shapes = layer_shapes()
        if count != len(shapes):
            raise ValueError("%s has %d convolutions, the network %d" % (path, count, len(shapes)))
        for i, (name, kr, kc, cin, cout) in enumerate(shapes):
            n, = struct.unpack("<i", f.read(4))
            if (f.read(n).decode("ascii") != name or
                    struct.unpack("<4i", f.read(16)) != (kr, kc, cin, cout)):
                raise ValueError("%s: convolution %d is not %s" % (path, i, name))
            w = np.frombuffer(f.read(4 * kr * kc * cin * cout), dtype="<f4")
            w = w.reshape(kr, kc, cin, cout)
            b = np.frombuffer(f.read(4 * cout), dtype="<f4")
            state["convs.%d.weight" % i] = torch.tensor(w.transpose(3, 2, 0, 1).copy())
            state["convs.%d.bias" % i] = torch.tensor(b.copy())
    return state


def read_network(path):
    """A network's state from a checkpoint or from a weights file."""
    with open(path, "rb") as f:
        magic = f.read(8)
    return read_weights(path) if magic == b"KIVDNW1\n" else torch.load(path)["model"]


def export_reference(model, seed, path):
    """A few 0..1 inputs and this network's outputs: KIVDNR1, count, then per
    frame rows, columns, input, output (float32, row-major)."""
    rng = np.random.default_rng([seed, 424242])
    cases = [(9, 13, "objects"), (62, 80, "hotspot"), (50, 50, "mixed"), (20, 7, "pattern")]
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f, torch.no_grad():
        f.write(b"KIVDNR1\n")
        f.write(struct.pack("<i", len(cases)))
        for rows, cols, kind in cases:
            x, _, _, _ = sample(rng, rows, cols, kind, 10.0)
            xt = torch.tensor(x, dtype=torch.float32)[None, None]
            out = model(xt)[0, 0].numpy()
            f.write(struct.pack("<2i", rows, cols))
            f.write(xt[0, 0].numpy().astype("<f4").tobytes())
            f.write(out.astype("<f4").tobytes())


def main():
    global KIND_P, SHARP_SHARE, NOISE_FREE_SHARE, BORDER_WEIGHT, STRAY_WEIGHT, STRAY_MARGIN
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--workdir", default=os.path.join(ROOT, "build", "train"))
    p.add_argument("--seed", type=int, default=20261216)
    p.add_argument("--steps", type=int, default=20000)
    p.add_argument("--pixels", type=int, default=16000, help="pixels per step")
    p.add_argument("--lr", type=float, default=4e-4)
    p.add_argument("--threads", type=int, default=3)
    p.add_argument("--clip", type=float, default=1.0,
                   help="largest gradient norm of a step; a low bound weighs every step "
                        "alike, so the hard frames (sharp edges, little noise) count less")
    p.add_argument("--validate-every", type=int, default=250)
    p.add_argument("--checkpoint-every", type=int, default=100)
    p.add_argument("--minutes", type=float, default=0.0,
                   help="end within this many minutes, the learning rate decaying from where "
                        "the step schedule stands to a hundredth by the clock (the result then "
                        "depends on the machine's speed)")
    p.add_argument("--sharp-edges", action="store_true",
                   help="train on more scenes with sharp-edged warm objects")
    p.add_argument("--noise-free", type=float, default=NOISE_FREE_SHARE,
                   help="share of frames without noise, which must come out as they went in")
    p.add_argument("--border-weight", type=float, default=1.0,
                   help="weight of the two-pixel border ring in a frame's error, where the "
                        "network sees only part of a pixel's neighbourhood")
    p.add_argument("--stray-weight", type=float, default=0.0,
                   help="weight of a noise-free frame's pixels that move by more than "
                        "--stray-margin of its range")
    p.add_argument("--stray-margin", type=float, default=STRAY_MARGIN)
    p.add_argument("--blend", metavar="CHECKPOINT",
                   help="only mix this checkpoint's (or weights file's) network into the work "
                        "folder's (keeping the work folder's step and optimiser), by --share")
    p.add_argument("--share", type=float, default=0.5,
                   help="share of the --blend checkpoint in the mixed network")
    p.add_argument("--init", metavar="WEIGHTS",
                   help="start a work folder that has no checkpoint from this weights file (a "
                        "fresh optimiser), as if at step --init-step")
    p.add_argument("--init-step", type=int, default=0)
    p.add_argument("--export", action="store_true", help="only export the checkpoint's weights")
    p.add_argument("--weights", default=WEIGHTS_FILE)
    p.add_argument("--reference", default=REFERENCE_FILE)
    args = p.parse_args()

    torch.set_num_threads(args.threads)
    if args.sharp_edges:
        KIND_P, SHARP_SHARE = SHARP_KIND_P, SHARP_SHARP_SHARE
    NOISE_FREE_SHARE = args.noise_free
    BORDER_WEIGHT = args.border_weight
    STRAY_WEIGHT, STRAY_MARGIN = args.stray_weight, args.stray_margin
    torch.manual_seed(args.seed)
    os.makedirs(args.workdir, exist_ok=True)
    checkpoint = os.path.join(args.workdir, "checkpoint.pt")

    model = Denoiser()
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    step = 0
    best = None
    if os.path.exists(checkpoint):
        state = torch.load(checkpoint)
        model.load_state_dict(state["model"])
        opt.load_state_dict(state["optimizer"])
        step = state["step"]
        best = state.get("best")
        print("resumed from step %d" % step, flush=True)
    elif args.init:
        model.load_state_dict(read_network(args.init))
        step = args.init_step
        print("started from %s at step %d" % (args.init, step), flush=True)

    def save():
        tmp = checkpoint + ".tmp"
        torch.save({"model": model.state_dict(), "optimizer": opt.state_dict(), "step": step,
                    "best": best}, tmp)
        os.replace(tmp, checkpoint)

    if args.blend:
        if not os.path.exists(checkpoint):
            p.error("--blend mixes into the work folder's checkpoint, and there is none")
        # Networks fine-tuned from one start can be averaged: the mix usually
        # does better on both sides than the straight line between them.
        other = read_network(args.blend)
        own = model.state_dict()
        model.load_state_dict({k: (1.0 - args.share) * own[k] + args.share * other[k]
                               for k in own})
        save()
        print("mixed %.2f of %s into step %d" % (args.share, args.blend, step), flush=True)
        return 0

    if not args.export:
        frames = validation_set(args.seed + 1)
        warmup = 300
        started = time.time()
        running = None
        def scheduled(at):
            # linear warm-up, then a cosine decay to a hundredth
            if at < warmup:
                return args.lr * (at + 1) / warmup
            q = min(1.0, (at - warmup) / max(1, args.steps - warmup))
            return args.lr * (0.01 + 0.99 * 0.5 * (1.0 + math.cos(math.pi * q)))

        lr_now = scheduled(step)
        while step < args.steps:
            lr = scheduled(step)
            if args.minutes:
                # on a busy machine: decay from here to a hundredth by the clock
                q = (time.time() - started) / (60.0 * args.minutes)
                if q >= 1.0:
                    break
                lr = lr_now * (0.01 + 0.99 * 0.5 * (1.0 + math.cos(math.pi * q)))
            for g in opt.param_groups:
                g["lr"] = lr
            x, y, s = batch(args.seed, step, args.pixels)
            model.train()
            loss = loss_of(model(x), y, s)
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), args.clip)
            opt.step()
            step += 1
            running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
            if step % 20 == 0:
                rate = step / max(1e-9, time.time() - started)
                print("step %6d  lr %.2e  loss %.4f (noise left, smoothed)  %dx%d  "
                      "%.1f min" % (step, lr, running, x.shape[3], x.shape[2],
                                    (time.time() - started) / 60.0), flush=True)
            if step % args.checkpoint_every == 0 or step == args.steps:
                save()
            if step % args.validate_every == 0 or step == args.steps:
                model.eval()
                ratios = validate(model, frames)
                allr = [r for v in ratios.values() for r in v]
                print("validation step %d: rms after/before median %.3f worst %.3f | %s" % (
                    step, float(np.median(allr)), max(allr),
                    "  ".join("%s %.3f" % (k, float(np.median(v))) for k, v in ratios.items())),
                    flush=True)
                export_weights(model, os.path.join(args.workdir, "weights_step%d.bin" % step))
        save()
        model.eval()
        ratios = validate(model, frames)
        allr = [r for v in ratios.values() for r in v]
        print("validation at the end, step %d: rms after/before median %.3f worst %.3f" % (
            step, float(np.median(allr)), max(allr)), flush=True)

    model.eval()
    export_weights(model, args.weights)
    export_reference(model, args.seed + 2, args.reference)
    print("wrote %s and %s" % (args.weights, args.reference), flush=True)


if __name__ == "__main__":
    sys.exit(main())
