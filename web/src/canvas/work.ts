// The canvas's work, one job at a time: a stroke's encode, a layer
// command, an undo each wait for the one before, so that steps are
// recorded in the order they were made. Work under way (a stroke being
// painted, a move being dragged, a job) is held, and the save road waits
// for none to be held before it takes another record. A job nobody waits
// for has its failure handed to `report`.
export class WorkQueue {
  private chain: Promise<unknown> = Promise.resolve();
  private held = 0;
  private waiters: (() => void)[] = [];

  /** `report` is told of a started job's failure; `busy` whenever work
   * comes to be held or none is held any more. */
  constructor(
    private readonly report: (e: unknown) => void,
    private readonly busy: (held: boolean) => void = () => undefined,
  ) {}

  /** Runs `job` after the jobs before it; a failed job does not stop the
   * ones after it. */
  run<T>(job: () => T | Promise<T>): Promise<T> {
    const run = this.chain.then(job);
    this.chain = run.catch(() => undefined);
    return run;
  }

  /** Runs `job` for work already held, and releases it when the job ends. */
  finish<T>(job: () => T | Promise<T>): Promise<T> {
    return this.run(job).finally(() => this.release());
  }

  /** Runs `job` as run() does (as finish() does for `held` work), with
   * its failure reported. */
  start(job: () => unknown, held = false): void {
    (held ? this.finish(job) : this.run(job)).catch(this.report);
  }

  /** Work has begun that a record must wait for. */
  hold(): void {
    this.held++;
    if (this.held === 1) this.busy(true);
  }

  release(): void {
    this.held--;
    if (this.held > 0) return;
    this.busy(false);
    for (const r of this.waiters.splice(0)) r();
  }

  get idle(): boolean {
    return this.held === 0;
  }

  /** Resolves when no work is held. */
  whenIdle(): Promise<void> {
    return this.held === 0 ? Promise.resolve() : new Promise((r) => this.waiters.push(r));
  }
}
