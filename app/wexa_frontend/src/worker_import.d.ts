// Modules the bundler turns into workers: "<module>?worker&inline" is a
// constructor of a worker running that module, built into the page's script.
declare module "*?worker&inline" {
  const WorkerOfModule: { new (): Worker };
  export default WorkerOfModule;
}
