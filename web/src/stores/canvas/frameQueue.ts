// The live brush's frames: at most one on its way to the server; a frame
// that comes while one is on its way waits, and a newer one takes the
// waiting one's place (it would only show a state the person has painted
// over already).
export class FrameQueue<T> {
  private running = false;
  private waiting: { frame: T } | null = null;

  /** `send` delivers one frame; the next waits until it settles. A failure
   * goes to `failed`, and the frames after it still go. */
  constructor(
    private readonly send: (frame: T) => Promise<void>,
    private readonly failed: (error: unknown) => void,
  ) {}

  /** True while a frame is on its way. */
  get busy(): boolean {
    return this.running;
  }

  push(frame: T): void {
    if (this.running) this.waiting = { frame };
    else this.run(frame).catch(this.failed);
  }

  /** Drops the frame that waits, if any. */
  clear(): void {
    this.waiting = null;
  }

  private async run(frame: T): Promise<void> {
    this.running = true;
    try {
      await this.send(frame);
    } catch (e) {
      this.failed(e);
    }
    this.running = false;
    const next = this.waiting;
    this.waiting = null;
    if (next) this.run(next.frame).catch(this.failed);
  }
}
